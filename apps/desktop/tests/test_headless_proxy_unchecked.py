"""The token proxy where the kernel's socket diagnostics are blocked (zorv-headless under a seccomp filter
that refuses NETLINK_SOCK_DIAG sockets): every client is refused with a body that says why, and the
program says it once, on standard error and to the page."""

import os
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from headless_client import BUILD_DIR, EventStream, Headless  # noqa: E402

PORT = 18787
PASSWORD = "proxy-unchecked-password-1"
DENY = os.path.join(BUILD_DIR, "apps", "desktop", "zorv_deny_sock_diag")
UNCHECKED = b"refused\nthe owner of this connection could not be checked (socket diagnostics unavailable)\n"
LOG_LINE = "Zorv: the token proxy cannot tell which user a connection comes from"


def exchange(raw):
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
        s.sendall(raw)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
        return data


def log_lines_after(shell, seen, wait):
    """The lines the program wrote to standard error after the first `seen`, once it has written
    nothing for `wait` seconds."""
    count = -1
    while count != len(shell.log_lines):
        count = len(shell.log_lines)
        time.sleep(wait)
    return shell.log_lines[seen:]


class ProxyWithoutPeerLookup(unittest.TestCase):
    def test_every_client_is_refused_with_the_reason_which_is_reported_once(self):
        d = tempfile.mkdtemp(prefix="zorv-proxy-unchecked-")
        self.addCleanup(shutil.rmtree, d, True)
        env = dict(os.environ, ZORV_MITM_CA_DIR=os.path.join(d, "mitm"), ZORV_SKIP_MITM_TRUST="1")
        shell = Headless("--proxy", "--floor-kdf", "--vault", os.path.join(d, "vault.zorv"), launcher=(DENY,),
                         env=env)
        self.addCleanup(shell.stop)
        shell.ok("create_vault", {"password": PASSWORD, "duressPassword": None, "k": 2, "n": 3})
        item = shell.ok("create_item", {"draft": {"kind": "api_key", "title": "GitHub token", "tags": [], "fields": [
            {"kind": "secret", "name": "token", "value": "ghs-secret"}]}})
        stream = EventStream(shell.port, shell.token)
        self.addCleanup(stream.close)
        shell.control("POST", "grants/mint", {"item_id": item["id"], "field": "token", "service": "github",
                                              "alias": "work", "ttl_secs": 600})
        seen = len(log_lines_after(shell, 0, 0.2))  # whatever the start printed

        requests = (b"GET /github/work/user HTTP/1.1\r\nHost: x\r\n\r\n",
                    b"CONNECT api.github.com:443 HTTP/1.1\r\nHost: api.github.com:443\r\n\r\n",
                    b"POST /v1/request HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\ngithub:work")
        for raw in requests:
            head, _, body = exchange(raw).partition(b"\r\n\r\n")
            self.assertEqual(head.split(b"\r\n")[0], b"HTTP/1.1 403 Forbidden", raw)
            self.assertEqual(body, UNCHECKED, raw)

        said = [line for line in log_lines_after(shell, seen, 0.5) if line.startswith(LOG_LINE)]
        self.assertEqual(len(said), 1, said)
        self.assertEqual([e for e in stream.drain(0.5) if e[0] == "zorv://proxy-owner-unchecked"],
                         [("zorv://proxy-owner-unchecked", {})])
        self.assertEqual([e for e in shell.control("GET", "grants/log")["events"] if e["op"] in ("use", "request")],
                         [], "nothing of a refused client reaches the log")


if __name__ == "__main__":
    unittest.main()
