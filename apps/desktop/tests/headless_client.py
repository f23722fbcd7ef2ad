"""A client of zorv-headless for the end-to-end tests: starting the shell, plain HTTP requests with the
token, and the server-sent event stream."""

import http.client
import json
import os
import re
import select
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BUILD_DIR = os.environ["ZORV_BUILD_DIR"]
HEADLESS = os.path.join(BUILD_DIR, "apps", "desktop", "zorv-headless")
# Below the server's idle time for a kept-alive connection (120 s in headless/server.cpp).
IDLE_REOPEN_SECS = 100


def read_vault(vault, password, scratch_dir):
    """What the independent Python reader (vault_reader.py) finds in the vault opened with `password`: its
    JSON answer. The password goes to the reader in a file in `scratch_dir`."""
    secret = os.path.join(scratch_dir, "reader-password")
    with open(secret, "w") as f:
        f.write(password)
    out = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "vault_reader.py"), vault, secret],
                         capture_output=True, text=True, timeout=120, check=True)
    return json.loads(out.stdout)


class EventStream:
    """A raw client of GET /__zorv/events that decodes the chunked server-sent-event stream."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.sendall(
            f"GET /__zorv/events?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        self.raw = b""
        while b"\r\n\r\n" not in self.raw:
            self._recv()
        head, self.raw = self.raw.split(b"\r\n\r\n", 1)
        self.head = head.decode()
        self.text = b""

    def _recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("event stream closed")
        self.raw += data

    def _decode_chunks(self):
        while True:
            line_end = self.raw.find(b"\r\n")
            if line_end < 0:
                return
            size = int(self.raw[:line_end], 16)
            if len(self.raw) < line_end + 2 + size + 2:
                return
            self.text += self.raw[line_end + 2:line_end + 2 + size]
            self.raw = self.raw[line_end + 2 + size + 2:]

    def readable_now(self):
        """Whether an event has arrived already, without waiting."""
        self._decode_chunks()
        return b"\n\n" in self.text or bool(select.select([self.sock], [], [], 0)[0])

    def next_event(self, timeout=5):
        deadline = time.monotonic() + timeout
        while b"\n\n" not in self.text:
            self._decode_chunks()
            if b"\n\n" in self.text:
                break
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.sock], [], [], remaining)[0]:
                raise TimeoutError("no event")
            self._recv()
        block, self.text = self.text.split(b"\n\n", 1)
        fields = dict(line.split(": ", 1) for line in block.decode().split("\n"))
        return fields["event"], json.loads(fields["data"])

    def drain(self, wait=0.2):
        """Every event that arrives within `wait` seconds of the last one."""
        out = []
        while True:
            try:
                out.append(self.next_event(timeout=wait))
            except TimeoutError:
                return out

    def close(self):
        self.sock.close()


class Headless:
    """One zorv-headless process and a kept-alive connection to it."""

    def __init__(self, *args, launcher=(), env=None, own_session=False):
        """`own_session`: the program leads a session and process group of its own, as a terminal's
        foreground job leads its group, so that a test can signal the whole group."""
        self.proc = subprocess.Popen([*launcher, HEADLESS, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env, start_new_session=own_session)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        if not ready:
            self.proc.kill()
            raise RuntimeError("zorv-headless printed nothing")
        self.start_line = self.proc.stdout.readline().strip()
        match = re.fullmatch(r"ZORV_HEADLESS port=(\d+) token=([0-9a-f]{32})", self.start_line)
        if not match:
            self.proc.kill()
            raise RuntimeError(f"unexpected start line {self.start_line!r}: {self.proc.stderr.read()}")
        self.port = int(match.group(1))
        self.token = match.group(2)
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        self.last_used = time.monotonic()
        # The program's log is read as it comes, so that a full pipe never stalls it; `log_lines` has
        # every line once the process has ended.
        self.log_lines = []
        self.log_reader = threading.Thread(target=self._read_log, daemon=True)
        self.log_reader.start()

    def _read_log(self):
        for line in self.proc.stderr:
            self.log_lines.append(line.rstrip("\n"))

    def stop(self):
        """Ends the process with SIGTERM; gives its exit status."""
        self.conn.close()
        self.proc.terminate()
        try:
            return self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise
        finally:
            self.log_reader.join(timeout=10)
            self.proc.stdout.close()
            self.proc.stderr.close()

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else b""
        # The server closes a kept-alive connection after two minutes idle. A test that spent that long
        # elsewhere (a long burst of proxied requests on a loaded machine) opens a new one instead of
        # writing into the closed one.
        if time.monotonic() - self.last_used > IDLE_REOPEN_SECS:
            self.conn.close()
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        self.conn.request(method, path, body=data,
                          headers={"X-Zorv-Token": self.token, "Content-Type": "application/json"})
        resp = self.conn.getresponse()
        answer = resp.status, json.loads(resp.read())
        self.last_used = time.monotonic()
        return answer

    def invoke(self, cmd, args=None):
        """(resolved, value): the page's call resolved with value, or rejected with it."""
        status, value = self.request("POST", "/__zorv/invoke", {"cmd": cmd, "args": args or {}})
        if status not in (200, 400):
            raise RuntimeError(f"{cmd}: HTTP {status} {value!r}")
        return status == 200, value

    def ok(self, cmd, args=None):
        resolved, value = self.invoke(cmd, args)
        if not resolved:
            raise AssertionError(f"{cmd} rejected with {value!r}")
        return value

    def control(self, method, path, body=None):
        status, value = self.request(method, "/__zorv/test/" + path, body)
        if status != 200:
            raise AssertionError(f"{path}: HTTP {status} {value!r}")
        return value


class CallAside(threading.Thread):
    """One page call to a zorv-headless on a connection of its own, in a thread, started at once: for a
    call that blocks until something else (a lock, the end) stops it. `answer` is (status, value), or
    ("no answer", why) when the connection ended without one (the program ended); None while it waits."""

    def __init__(self, shell, cmd, args, timeout=300):
        super().__init__(daemon=True)
        self.shell, self.timeout, self.answer = shell, timeout, None
        self.body = json.dumps({"cmd": cmd, "args": args})
        self.start()

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.shell.port, timeout=self.timeout)
        try:
            conn.request("POST", "/__zorv/invoke", body=self.body,
                         headers={"X-Zorv-Token": self.shell.token, "Content-Type": "application/json"})
            resp = conn.getresponse()
            self.answer = (resp.status, json.loads(resp.read()))
        except (OSError, http.client.HTTPException) as e:
            self.answer = ("no answer", str(e))
        finally:
            conn.close()

    def result(self):
        """The answer once the call has ended (None if it has not within the timeout)."""
        self.join(timeout=self.timeout)
        return self.answer


class ShellCase(unittest.TestCase):
    """A test class sharing one zorv-headless (with --floor-kdf) over a vault in a temporary directory,
    and its event stream. `dir`, `vault`, `shell` and `stream` are set by `start_shell`; a shell that
    ended with another status than 0 fails the class."""

    @classmethod
    def start_shell(cls, *args, vault_path=("vault.zorv",), env=None, own_session=False):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.vault = os.path.join(cls.dir, *vault_path)
        cls.shell = Headless("--vault", cls.vault, "--floor-kdf", *args, env=env, own_session=own_session)
        cls.stream = EventStream(cls.shell.port, cls.shell.token)

    @classmethod
    def tearDownClass(cls):
        cls.stream.close()
        status = cls.shell.stop()
        cls.tmp.cleanup()
        if status != 0:
            raise RuntimeError(f"zorv-headless ended with status {status}")
