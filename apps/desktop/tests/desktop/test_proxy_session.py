#!/usr/bin/env python3
"""The desktop program's token proxy and agent over its control socket: the real program on the virtual X
server with a vault made by zorv-headless. Unlocking starts the proxy on 127.0.0.1:18787 (the local CA is
made in the program's data directory, and nothing claims it is trusted), a minted grant opens CONNECT for
its preset host with a leaf of that CA and brings the page's trust instructions up over the window,
OpenSSH's ssh-add lists a served key, and lock and shutdown stop the proxy and end the sockets.

No request is sent through the tunnel: the program's upstream is the real preset host."""

import os
import shutil
import socket
import ssl
import sys
import time
import unittest

from desktop_harness import PASSWORD, Program, Session, run, screenshot, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ctl_client import UNIT, ControlClient, openssh_seed, payload  # noqa: E402

PORT = 18787
TOKEN_ITEM = {"kind": "api_key", "title": "GitHub token", "tags": [], "fields": [
    {"kind": "text", "name": "endpoint", "value": "https://api.github.com"},
    {"kind": "secret", "name": "token", "value": "ghs-desktop-secret-1"}]}


def listening():
    """The local addresses listening on the proxy port, as ss prints them."""
    out = run("ss", "-Hltn", f"sport = :{PORT}").stdout
    return sorted(line.split()[3] for line in out.splitlines() if line.strip())


def connect_tunnel(host="api.github.com"):
    """A CONNECT to the proxy: the status line and, on 200, the open socket (else None)."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    s.sendall(f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    status = head.split(b"\r\n")[0]
    if not status.startswith(b"HTTP/1.1 200"):
        s.close()
        return status, None
    return status, s


def changed_pixels(a, b):
    """How many pixels differ between two screenshots (small shading differences aside)."""
    out = run("compare", "-metric", "AE", "-fuzz", "10%", a, b, "null:", check=False).stderr
    return int(float(out.split()[0]))


class DesktopProxySession(unittest.TestCase):
    """One program run; the steps build on each other in order."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.env.pop("ZORV_MITM_CA_DIR", None)
        vault, (cls.item,) = cls.session.make_vault(items=[TOKEN_ITEM])
        cls.program = Program(cls.session, real=True, env={"ZORV_VAULT": vault})
        sockets = os.path.join(cls.session.env["XDG_RUNTIME_DIR"], "zorv")
        cls.ctl_path = os.path.join(sockets, "ctl.sock")
        cls.agent_path = os.path.join(sockets, "agent.sock")
        wait_until(lambda: os.path.exists(cls.ctl_path) or cls.program.proc.poll() is not None, 60, "ctl.sock")
        if cls.program.proc.poll() is not None:
            raise RuntimeError(f"the program ended with {cls.program.proc.returncode}: {cls.program.proc.stderr.read()}")
        cls.ca = os.path.join(cls.session.data_dir, "mitm-ca.pem")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.session.close()

    def client(self):
        c = ControlClient(self.ctl_path)
        self.addCleanup(c.close)
        return c

    def ssh_add_list(self):
        return run("ssh-add", "-l", env=dict(self.session.env, SSH_AUTH_SOCK=self.agent_path), check=False)

    def test_01_unlock_starts_the_proxy_and_no_grant_is_refused(self):
        c = self.client()
        self.assertEqual(payload(c.call({"op": "ping", "protocol": 1}))["state"], "locked")
        self.assertEqual(listening(), [], "a locked program serves no proxy")
        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertIn("127.0.0.1:18787", listening())
        # The local CA was made in the program's own data directory, private to the user.
        self.assertEqual(oct(os.stat(self.ca).st_mode & 0o777), "0o600")
        self.assertEqual(oct(os.stat(self.session.data_dir).st_mode & 0o777), "0o700")
        self.assertFalse(os.path.exists(os.path.join(self.session.data_dir, "mitm-ca.trusted")),
                         "nothing has shown how to trust the CA, let alone trusted it")
        status, tunnel = connect_tunnel()
        self.assertEqual((status, tunnel), (b"HTTP/1.1 403 Forbidden", None))

    def test_02_a_minted_grant_opens_the_tunnel_with_a_leaf_of_the_local_ca(self):
        c = self.client()
        # The page listens once its start-up checks have run (their first step writes updater.json), and
        # has come to rest on its lock screen once screenshots taken over two seconds agree (but for the
        # blinking caret).
        wait_until(lambda: os.path.exists(os.path.join(self.session.data_dir, "updater.json")), 30, "the page")
        before = os.path.join(self.session.tmp.name, "before-grant.png")
        later = os.path.join(self.session.tmp.name, "before-grant-later.png")

        def settled():
            screenshot(self.program.env, before)
            for _ in range(4):
                time.sleep(0.5)
                if changed_pixels(before, screenshot(self.program.env, later)) > 2000:
                    return False
            return True
        wait_until(settled, 60, "the page at rest")
        grant = payload(c.call({"op": "grant", "grant": {
            "op": "mint", "id": self.item, "field": "token", "ttl_secs": 600, "service": "github", "alias": "work"}}))
        # The page puts the trust instructions over the window: a large part of it changes (a caret's blink
        # changes a few hundred pixels).
        shot = os.path.join(self.session.tmp.name, "ca-trust.png")
        wait_until(lambda: changed_pixels(before, screenshot(self.program.env, shot)) > 30_000, 20,
                   "the trust instructions")
        shutil.copy(shot, os.path.join(os.environ["ZORV_BUILD_DIR"], "window-ca-trust.png"))
        self.assertEqual(grant["grant"]["endpoint"], "http://127.0.0.1:18787/github/work")
        status, tunnel = connect_tunnel()
        self.assertEqual(status, b"HTTP/1.1 200 OK")
        context = ssl.create_default_context(cafile=self.ca)
        with context.wrap_socket(tunnel, server_hostname="api.github.com") as tls:
            issuer = dict(item[0] for item in tls.getpeercert()["issuer"])
            self.assertEqual(issuer["commonName"], "Zorv Agent CA")
            self.assertEqual(tls.selected_alpn_protocol(), None)
        # Another host than the grant's service is still refused.
        self.assertEqual(connect_tunnel("api.openai.com")[0], b"HTTP/1.1 403 Forbidden")

    def test_03_ssh_add_lists_a_served_key(self):
        key = os.path.join(self.session.tmp.name, "id_test")
        run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key)
        fingerprint = run("ssh-keygen", "-lf", key + ".pub").stdout.split()[1]
        c = self.client()
        served = payload(c.call({"op": "agent", "agent": {
            "op": "import", "title": "deploy", "key_bytes": list(openssh_seed(key)), "ttl_secs": 600}}))["key"]
        self.assertEqual(served["fingerprint"], fingerprint)
        listed = self.ssh_add_list()
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.split()[1], fingerprint)

    def test_04_lock_stops_the_proxy_and_ends_the_served_keys(self):
        c = self.client()
        self.assertEqual(c.call({"op": "lock"}), UNIT)
        self.assertEqual(listening(), [], "the lock returns only once the listeners are closed")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", PORT), timeout=10).close()
        self.assertEqual(self.ssh_add_list().stdout.strip(), "The agent has no identities.")
        # A later unlock starts it again.
        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertIn("127.0.0.1:18787", listening())

    def test_05_shutdown_stops_the_proxy_and_removes_the_sockets(self):
        c = self.client()
        self.assertEqual(c.call({"op": "shutdown"}), UNIT)
        self.assertEqual(self.program.proc.wait(timeout=30), 0)
        self.assertEqual(listening(), [])
        self.assertFalse(os.path.exists(self.ctl_path))
        self.assertFalse(os.path.exists(self.agent_path))


if __name__ == "__main__":
    unittest.main()
