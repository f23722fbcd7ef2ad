#!/usr/bin/env python3
"""The control socket from outside, as the companion program would speak it: Python's own socket
module passes descriptors (send_fds), python3-msgpack writes well-formed bodies and hand-written bytes
the forms it never writes. A scripted test server stands in for the application behind the socket."""

import os
import select
import shutil
import socket
import stat
import struct
import subprocess
import tempfile
import time
import unittest

import msgpack

BUILD = os.environ.get("ZORV_BUILD_DIR", "build")
SERVER = os.path.join(BUILD, "apps", "desktop", "zorv_ctl_test_server")

UNIT = b"\x82\xa6result\xa2ok\xa7payload\x81\xa4kind\xa4unit"
LOCKED = b"\x82\xa6result\xa3err\xa3tag\xa6locked"
UNSUPPORTED = b"\x82\xa6result\xa3err\xa3tag\xabunsupported"


def frame(body):
    return struct.pack(">I", len(body)) + body


def pack(value):
    return msgpack.packb(value, use_bin_type=True)


class Server:
    def __init__(self, runtime_dir, record, user=None):
        cmd = [SERVER, record]
        if user is not None:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + cmd
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.path = os.path.join(runtime_dir, "zorv", "ctl.sock")

    def wait_ready(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline() if ready else b""
        if line.strip() != b"ready":
            self.proc.kill()
            raise RuntimeError(f"server did not start: {line!r} {self.proc.stderr.read()!r}")
        return self

    def open_fds(self):
        return sorted(os.listdir(f"/proc/{self.proc.pid}/fd"), key=int)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)


class ControlSocket(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.record = os.path.join(cls.tmp.name, "record")
        cls.server = Server(cls.tmp.name, cls.record).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect(self.server.path)
        self.addCleanup(s.close)
        return s

    @staticmethod
    def recv_exact(s, n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    @staticmethod
    def reply(s):
        head = ControlSocket.recv_exact(s, 4)
        if head is None:
            return None
        return ControlSocket.recv_exact(s, struct.unpack(">I", head)[0])

    def ask(self, body, s=None):
        """The reply to one body, or None when the server closed the connection instead."""
        s = s or self.connect()
        s.sendall(frame(body))
        return self.reply(s)

    def test_exact_replies(self):
        s = self.connect()
        self.assertEqual(self.ask(pack({"op": "lock"}), s), UNIT)
        self.assertEqual(len(UNIT), 30)
        self.assertEqual(self.ask(pack({"op": "unlock", "password": "pw"}), s), LOCKED)
        self.assertEqual(len(LOCKED), 23)
        pong = msgpack.unpackb(self.ask(pack({"op": "ping", "protocol": 1}), s))
        self.assertEqual(pong, {"result": "ok",
                                "payload": {"kind": "pong", "protocol": 1, "app_version": "1.0.1",
                                            "state": "locked"}})

    def test_every_body_gets_its_outcome(self):
        X = "0123456789abcdef0123456789abcdef"
        D = {"kind": "login", "title": "T", "tags": [], "fields": []}
        cases = [
            ("op by index", pack({"op": 0, "protocol": 1}), "reply"),
            ("op 13", pack({"op": 13}), "close"),
            ("name is exact", pack({"op": "Ping", "protocol": 1}), UNSUPPORTED),
            ("tag after fields", pack({"protocol": 1, "op": "ping"}), "reply"),
            ("protocol 2", pack({"op": "ping", "protocol": 2}), UNSUPPORTED),
            ("no protocol", pack({"op": "ping"}), UNSUPPORTED),
            ("protocol -1", pack({"op": "ping", "protocol": -1}), UNSUPPORTED),
            ("protocol 2^32", pack({"op": "ping", "protocol": 2 ** 32}), UNSUPPORTED),
            ("protocol 1.0", pack({"op": "ping", "protocol": 1.0}), UNSUPPORTED),
            ("largest protocol", pack({"op": "ping", "protocol": 2 ** 32 - 1}), UNSUPPORTED),
            ("protocol twice", b"\x83\xa2op\xa4ping\xa8protocol\x01\xa8protocol\x01", UNSUPPORTED),
            ("op twice", b"\x83\xa2op\xa4ping\xa2op\xa4ping\xa8protocol\x01", "close"),
            ("lock with extra key", pack({"op": "lock", "x": 1}), UNIT),
            ("lock array", pack(["lock"]), UNIT),
            ("lock array with more", pack(["lock", 1]), "close"),
            ("meta without filters", pack({"op": "item_meta"}), UNIT),
            ("meta positional", pack(["item_meta", None, None, None]), UNIT),
            ("meta positional short", pack(["item_meta"]), UNSUPPORTED),
            ("copy nil field", pack({"op": "copy", "id": X, "field": None}), UNIT),
            ("copy nil id", pack({"op": "copy", "id": None}), UNSUPPORTED),
            ("upsert without id", pack({"op": "upsert", "item": D}), UNIT),
            ("upsert without item", pack({"op": "upsert", "id": X}), UNSUPPORTED),
            ("grant list", pack({"op": "grant", "grant": {"op": "list"}}), UNIT),
            ("grant as string", pack({"op": "grant", "grant": "list"}), UNSUPPORTED),
            ("grant missing", pack({"op": "grant"}), UNSUPPORTED),
            ("nested tag as uint 16", b"\x82\xa2op\xa5grant\xa5grant\x81\xa2op\xcd\x00\x03", UNSUPPORTED),
            ("text as bin", pack({"op": "item_detail", "id": X.encode()}), UNIT),
            ("bin not UTF-8", pack({"op": "item_detail", "id": b"\xff"}), UNSUPPORTED),
            ("key 0 is the first field", pack({"op": "ping", 0: 1}), "reply"),
            ("key 5 dropped", pack({"op": "ping", "protocol": 1, 5: "x"}), "reply"),
            ("key true", pack({"op": "ping", "protocol": 1, True: 1}), "close"),
            ("stray bytes", pack({"op": "lock"}) + b"\xc1\xc1", UNIT),
            ("bare string", pack("lock"), "close"),
            ("integer", pack(7), "close"),
            ("nil", pack(None), "close"),
            ("empty", b"", "close"),
            ("map without op", pack({"protocol": 1}), "close"),
            ("cut short", pack({"op": "lock", "x": "abc"})[:-2], "close"),
            ("1023 levels", self.nested(1023), UNIT),
            ("1024 levels", self.nested(1024), "close"),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                got = self.ask(body)
                if expected == "close":
                    self.assertIsNone(got)
                elif expected == "reply":
                    self.assertIsNotNone(got)
                    self.assertEqual(msgpack.unpackb(got)["result"], "ok")
                else:
                    self.assertEqual(got, expected)

    @staticmethod
    def nested(levels):
        # {"op": "lock", "x": [[...]]}: `levels` containers, the request map included.
        return b"\x82\xa2op\xa4lock\xa1x" + b"\x91" * (levels - 1) + b"\xc0"

    def test_unsupported_keeps_the_connection(self):
        s = self.connect()
        self.assertEqual(self.ask(pack({"op": "item_detail"}), s), UNSUPPORTED)
        self.assertEqual(self.ask(pack({"op": "lock"}), s), UNIT)
        # Two requests written back to back get two replies in order.
        s.sendall(frame(pack({"op": "unlock", "password": "x"})) + frame(pack({"op": "lock"})))
        self.assertEqual(self.reply(s), LOCKED)
        self.assertEqual(self.reply(s), UNIT)

    def test_frame_limits(self):
        s = self.connect()
        s.sendall(struct.pack(">I", 1048577))
        self.assertEqual(s.recv(1), b"", "an oversized length closes before any body byte")

        prefix = b"\x82\xa2op\xa4lock\xa1x\xc6"
        size = 1048576 - len(prefix) - 4
        body = prefix + struct.pack(">I", size) + b"a" * size
        self.assertEqual(len(body), 1048576)
        self.assertEqual(self.ask(body), UNIT)

    def pipes(self, n):
        out = []
        for _ in range(n):
            r, w = os.pipe()
            out.append((r, w))
        return out

    def test_descriptors(self):
        before = self.server.open_fds()
        pipes = self.pipes(4)
        clients = []
        try:
            spec = {"op": "inject", "spec": {"template": "", "argv": ["true"], "cwd": "/", "env": []}}
            s = self.connect()
            socket.send_fds(s, [frame(pack(spec))], [pipes[2][1], pipes[0][1], pipes[1][1]])
            s.settimeout(10)
            self.assertEqual(s.recv(1), b"", "the test handler closes the taken-over connection")
            for slot, (r, _) in enumerate([pipes[2], pipes[0], pipes[1]]):
                self.assertEqual(os.read(r, 100), f"slot {slot}\n".encode())

            s = self.connect()
            clients.append(s)
            socket.send_fds(s, [frame(pack({"op": "lock"}))], [p[1] for p in pipes[:3]])
            self.assertEqual(self.reply(s), UNIT, "descriptors passed with a lock are closed, the lock answered")

            s = self.connect()
            socket.send_fds(s, [frame(pack(spec))], [p[1] for p in pipes])
            self.assertEqual(s.recv(1), b"")

            s = self.connect()
            socket.send_fds(s, [frame(b"\x07")], [p[1] for p in pipes[:3]])
            self.assertEqual(s.recv(1), b"", "a body that is no request closes the connection")
        finally:
            for r, w in pipes:
                os.close(r)
                os.close(w)
            for c in clients:
                c.close()
        deadline = time.time() + 5
        while self.server.open_fds() != before and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.server.open_fds(), before, "no received descriptor stays open")


class ControlSocketInstances(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.record = os.path.join(self.tmp, "record")

    def start(self, **kw):
        server = Server(self.tmp, self.record, **kw)
        self.addCleanup(server.stop)
        return server

    def ping(self, path):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        with s:
            s.connect(path)
            s.sendall(frame(pack({"op": "lock"})))
            return ControlSocket.reply(s)

    def test_modes_second_instance_and_stale_file(self):
        first = self.start().wait_ready()
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(first.path)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(first.path).st_mode), 0o600)

        second = self.start()
        self.assertEqual(second.proc.wait(timeout=10), 1, "a second instance exits with status 1")
        self.assertTrue(self.ping(first.path).endswith(b"unit"), "the first still answers")

        first.proc.kill()
        first.proc.wait()
        self.assertTrue(os.path.exists(first.path), "a killed server leaves its file")
        third = self.start().wait_ready()
        self.assertTrue(self.ping(third.path).endswith(b"unit"), "the stale file is replaced")

        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        with s:
            s.connect(third.path)
            s.sendall(frame(pack({"op": "shutdown"})))
            self.assertEqual(ControlSocket.reply(s), UNIT)
        self.assertEqual(third.proc.wait(timeout=10), 0)

    def test_other_users_are_closed_unanswered(self):
        nobody = 65534
        os.chown(self.tmp, nobody, nobody)
        os.chmod(self.tmp, 0o700)
        server = self.start(user=nobody).wait_ready()
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        with s:
            s.connect(server.path)
            # The server may close before, during or after our request; none of these writes a byte.
            try:
                s.sendall(frame(pack({"op": "lock"})))
                got = s.recv(64)
            except (BrokenPipeError, ConnectionResetError):
                got = b""
            self.assertEqual(got, b"", "a root client of a server run by another user gets nothing")
        self.assertFalse(os.path.exists(self.record) and open(self.record).read(),
                         "the request never reached the handler")


if __name__ == "__main__":
    unittest.main()
