#!/usr/bin/env python3
"""The headless shell against a hostile local process: connections without the token, oversized and
deeply nested requests, a planted token file, and attempts to read its memory. Whatever arrives, the
shell stays small and alive and keeps answering the client that holds the token."""

import json
import os
import socket
import subprocess
import tempfile
import time
import unittest

from headless_client import HEADLESS, Headless

NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def raw_request(port, head, body=b"", timeout=10):
    """Sends one request on a fresh connection; gives the status code and the answer's body text."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(head.encode() + body)
        data = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
            if b"\r\n\r\n" in data:
                head_text, rest = data.split(b"\r\n\r\n", 1)
                length = [int(l.split(b":")[1]) for l in head_text.split(b"\r\n") if l.lower().startswith(b"content-length")]
                if length and len(rest) >= length[0]:
                    break
    status = int(data.split(b" ", 2)[1])
    return status, data.split(b"\r\n\r\n", 1)[1]


class HostileClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = Headless("--floor-kdf")
        cls.port = cls.shell.port

    @classmethod
    def tearDownClass(cls):
        cls.shell.stop()

    def head(self, method, path, length=None, token=None, extra=""):
        h = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
        if token:
            h += f"X-Zorv-Token: {token}\r\n"
        if length is not None:
            h += f"Content-Length: {length}\r\n"
        return h + extra + "\r\n"

    def test_connections_without_the_token_cost_little_and_the_token_holder_is_still_served(self):
        before = rss_kib(self.shell.proc.pid)
        announced = self.head("POST", "/__zorv/invoke", length=8 << 20)
        strangers = []
        try:
            for i in range(200):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                s.setblocking(False)
                if i % 2 == 0:
                    # A header announcing 8 MiB, then as much body as the socket takes; the rest
                    # never comes.
                    s.sendall(announced.encode())
                    try:
                        s.send(b"x" * (1 << 20))
                    except (BlockingIOError, ConnectionError):
                        pass
                strangers.append(s)
            time.sleep(0.5)
            self.assertLess(rss_kib(self.shell.proc.pid), 64 * 1024, f"resident memory grew from {before} KiB")
            self.assertEqual(self.shell.ok("platform_caps")["os"], "linux")
            status, _ = raw_request(self.port, self.head("POST", "/__zorv/invoke", length=2, token=self.shell.token),
                                    b"{}")
            self.assertEqual(status, 400)
        finally:
            for s in strangers:
                s.close()
        # A stranger with a header is answered at once and dropped, before any body byte is read.
        self.assertEqual(raw_request(self.port, announced)[0], 401)
        self.assertIsNone(self.shell.proc.poll())

    def test_a_body_over_the_route_limit_is_refused_unread(self):
        status, body = raw_request(self.port, self.head("POST", "/__zorv/invoke", length=64 * 1024 + 1,
                                                        token=self.shell.token))
        self.assertEqual((status, json.loads(body)), (413, "request body too large"))
        # Chunked: the limit holds for the sum of the chunks.
        chunk = b"%x\r\n%s\r\n" % (40 * 1024, b" " * (40 * 1024))
        status, _ = raw_request(self.port, self.head("POST", "/__zorv/invoke", token=self.shell.token,
                                                     extra="Transfer-Encoding: chunked\r\n"), chunk * 2 + b"0\r\n\r\n")
        self.assertEqual(status, 413)

    def test_deeply_nested_arguments_are_refused_and_the_shell_lives(self):
        def send(path, body):
            status, answer = raw_request(self.port, self.head("POST", path, length=len(body), token=self.shell.token),
                                         body)
            return status, json.loads(answer)

        nested = lambda depth: "[" * depth + "]" * depth
        invoke = lambda depth: ('{"cmd":"platform_caps","args":' + nested(depth) + "}").encode()
        cases = (
            ("/__zorv/invoke", invoke(62), 200, None),
            ("/__zorv/invoke", invoke(30_000), 400, "invalid invoke request: JSON nested deeper than 64 levels"),
            # 50,000 levels do not fit the invoke limit; a test route takes them, and refuses them too.
            ("/__zorv/invoke", invoke(50_000), 413, "request body too large"),
            ("/__zorv/test/clipboard", ('{"text":' + nested(50_000) + "}").encode(), 400, "invalid JSON body"),
        )
        for path, body, status, answer in cases:
            with self.subTest(path=path, size=len(body)):
                got_status, got = send(path, body)
                self.assertEqual(got_status, status)
                if answer is not None:
                    self.assertEqual(got, answer)
        self.assertIsNone(self.shell.proc.poll())
        self.assertEqual(self.shell.ok("platform_caps")["os"], "linux")

    def test_the_url_token_counts_for_the_event_stream_only(self):
        for method, path in (("GET", "/__zorv/test/clipboard"), ("GET", "/__zorv/test/process"),
                             ("POST", "/__zorv/invoke")):
            with self.subTest(path=path):
                status, _ = raw_request(self.port, self.head(method, f"{path}?token={self.shell.token}", length=0))
                self.assertEqual(status, 401)
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(self.head("GET", f"/__zorv/events?token={self.shell.token}").encode())
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 200 OK"))

    def test_the_process_cannot_dump_core(self):
        self.assertEqual(self.shell.control("GET", "process"), {"dumpable": 0, "core_limit": 0})


class Binary(unittest.TestCase):
    def test_the_shell_is_a_position_independent_executable_with_full_relro(self):
        header = subprocess.run(["readelf", "-h", "-l", "-d", HEADLESS], capture_output=True, text=True,
                                check=True).stdout
        self.assertIn("DYN (Position-Independent Executable file)", header)
        self.assertIn("GNU_RELRO", header)
        self.assertRegex(header, r"\(FLAGS\)\s+BIND_NOW")
        self.assertRegex(header, r"\(FLAGS_1\)\s+Flags: NOW PIE")


class TokenFile(unittest.TestCase):
    def test_an_existing_file_or_link_at_the_token_path_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            planted = os.path.join(tmp, "planted")
            with open(planted, "w") as f:
                f.write("keep me\n")
            link = os.path.join(tmp, "link")
            os.symlink(os.path.join(tmp, "target"), link)
            for path in (planted, link):
                with self.subTest(path=os.path.basename(path)):
                    proc = subprocess.run([HEADLESS, "--token-file", path], capture_output=True, text=True,
                                          timeout=30)
                    self.assertEqual(proc.returncode, 1)
                    self.assertIn("cannot write the token file", proc.stderr)
            with open(planted) as f:
                self.assertEqual(f.read(), "keep me\n")
            self.assertFalse(os.path.exists(os.path.join(tmp, "target")))


@unittest.skipUnless(os.geteuid() == 0, "needs root to run the shell as another user")
class MemoryOfAnotherProcess(unittest.TestCase):
    def test_the_same_unprivileged_user_cannot_read_the_shell_memory(self):
        shell = Headless(launcher=NOBODY)
        try:
            pid = shell.proc.pid
            with open(f"/proc/{pid}/status") as f:
                self.assertIn("65534", next(l for l in f if l.startswith("Uid:")))
            reader = subprocess.run(
                NOBODY + ["/usr/bin/python3", "-c",
                          f"f = open('/proc/{pid}/mem', 'rb'); print('read')"],
                capture_output=True, text=True, timeout=30)
            self.assertNotEqual(reader.returncode, 0, reader.stdout)
            self.assertIn("PermissionError", reader.stderr)
        finally:
            shell.stop()


if __name__ == "__main__":
    unittest.main()
