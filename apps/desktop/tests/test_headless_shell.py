#!/usr/bin/env python3
"""End-to-end checks of zorv-headless: its start line and token file, the token and Host checks, the
command channel (curl as the client for the exact answer of platform_caps), keep-alive, and the event
stream, whose events reach the client before the answer of the request that caused them."""

import http.client
import json
import os
import re
import select
import stat
import subprocess
import tempfile
import time
import unittest

from headless_client import HEADLESS, EventStream, Headless

PLATFORM_CAPS = b'{"os":"linux","biometric":"none","file_manager":"Files","modifier":"ctrl","time_machine":false}'


class HeadlessShell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.token_file = os.path.join(cls.tmp.name, "token")
        cls.proc = subprocess.Popen([HEADLESS, "--token-file", cls.token_file, "--floor-kdf"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([cls.proc.stdout], [], [], 10)
        if not ready:
            cls.proc.kill()
            raise RuntimeError("zorv-headless printed nothing")
        cls.start_line = cls.proc.stdout.readline().strip()
        match = re.fullmatch(r"ZORV_HEADLESS port=(\d+) token=([0-9a-f]{32})", cls.start_line)
        if not match:
            cls.proc.kill()
            raise RuntimeError(f"unexpected start line {cls.start_line!r}: {cls.proc.stderr.read()}")
        cls.port = int(match.group(1))
        cls.token = match.group(2)

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        try:
            status = cls.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.proc.kill()
            raise
        cls.tmp.cleanup()
        if status != 0:
            raise RuntimeError(f"zorv-headless ended with status {status}: {cls.proc.stderr.read()}")

    def request(self, method, path, body=None, token=True, host=None, conn=None):
        own = conn is None
        conn = conn or http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.putrequest(method, path, skip_host=host is not None)
        if host is not None:
            conn.putheader("Host", host)
        if token is True:
            conn.putheader("X-Zorv-Token", self.token)
        elif token:
            conn.putheader("X-Zorv-Token", token)
        data = json.dumps(body).encode() if body is not None else b""
        conn.putheader("Content-Type", "application/json")
        conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        resp = conn.getresponse()
        payload = resp.read()
        if own:
            conn.close()
        return resp.status, payload

    def invoke(self, cmd, args=None, **kw):
        body = {"cmd": cmd} if args is None else {"cmd": cmd, "args": args}
        status, payload = self.request("POST", "/__zorv/invoke", body, **kw)
        return status, json.loads(payload)

    def test_token_is_printed_and_written_to_a_private_file(self):
        with open(self.token_file) as f:
            self.assertEqual(f.read(), self.token + "\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.token_file).st_mode), 0o600)

    def test_every_request_needs_the_token(self):
        self.assertEqual(self.invoke("platform_caps", token=None)[0], 401)
        self.assertEqual(self.invoke("platform_caps", token="0" * 32)[0], 401)
        self.assertEqual(self.invoke("platform_caps", token=self.token[:-1])[0], 401)
        # The query form is only for the event stream (the browser's event source cannot set headers).
        status, _ = self.request("POST", f"/__zorv/invoke?token={self.token}", {"cmd": "platform_caps"}, token=None)
        self.assertEqual(status, 401)
        self.assertEqual(self.request("GET", "/__zorv/events", token=None)[0], 401)
        self.assertEqual(self.request("GET", "/__zorv/test/clipboard", token=None)[0], 401)
        self.assertEqual(self.request("GET", f"/__zorv/test/clipboard?token={self.token}", token=None)[0], 401)

    def test_host_must_be_the_loopback_port(self):
        for host in ("evil.example", f"evil.example:{self.port}", f"127.0.0.1:{self.port + 1}",
                     f"127.0.0.2:{self.port}", f"localhost.evil.example:{self.port}", ""):
            with self.subTest(host=host):
                self.assertEqual(self.invoke("platform_caps", host=host)[0], 403)
        for host in (f"127.0.0.1:{self.port}", f"localhost:{self.port}", f"LocalHost:{self.port}"):
            with self.subTest(host=host):
                self.assertEqual(self.invoke("platform_caps", host=host), (200, json.loads(PLATFORM_CAPS)))

    def test_unknown_commands_and_bad_arguments_are_rejected_with_the_shell_text(self):
        for name in ("nope", "Platform_caps", "platform_caps "):
            with self.subTest(name=name):
                self.assertEqual(self.invoke(name, {}), (400, f"Command {name} not found"))
        status, payload = self.request("POST", "/__zorv/invoke", ["not", "an", "object"])
        self.assertEqual((status, json.loads(payload)), (400, "invalid invoke request"))
        status, payload = self.request("POST", "/__zorv/test/clipboard", {"text": 5})
        self.assertEqual((status, json.loads(payload)), (400, "invalid type: integer `5`, expected a string"))

    def test_platform_caps_answers_exactly_over_curl(self):
        out = subprocess.run(
            ["curl", "--silent", "--show-error", "--fail-with-body",
             "-H", f"X-Zorv-Token: {self.token}", "-H", "Content-Type: application/json",
             "--data", '{"cmd":"platform_caps","args":{"extra":true}}',
             f"http://127.0.0.1:{self.port}/__zorv/invoke"],
            capture_output=True, timeout=30, check=True)
        self.assertEqual(out.stdout, PLATFORM_CAPS)

    def test_connection_is_kept_alive_between_requests(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            first = self.request("POST", "/__zorv/invoke", {"cmd": "platform_caps"}, conn=conn)
            sock = conn.sock
            second = self.request("POST", "/__zorv/invoke", {"cmd": "nope"}, conn=conn)
            self.assertIs(conn.sock, sock)
            self.assertEqual(first, (200, PLATFORM_CAPS))
            self.assertEqual(second, (400, b'"Command nope not found"'))
        finally:
            conn.close()

    def test_events_reach_the_stream_before_the_answer(self):
        stream = EventStream(self.port, self.token)
        try:
            self.assertIn("200 OK", stream.head.split("\r\n")[0])
            self.assertIn("text/event-stream", stream.head)
            status, payload = self.request("POST", "/__zorv/test/clipboard/copy",
                                           {"text": "hunter2", "delaySecs": 3600})
            self.assertEqual(status, 200, payload)
            status, payload = self.request("GET", "/__zorv/test/clipboard")
            self.assertEqual(json.loads(payload)["text"], "hunter2")
            self.assertTrue(json.loads(payload)["concealed"])
            self.assertFalse(stream.readable_now())

            # The lock path's clear emits before it answers.
            status, payload = self.request("POST", "/__zorv/test/clipboard/clear-pending")
            self.assertEqual((status, json.loads(payload)), (200, {"was_pending": True}))
            self.assertTrue(stream.readable_now(), "the answer arrived before its event")
            self.assertEqual(stream.next_event(timeout=0.5), ("zorv://clipboard-cleared", {}))
            status, payload = self.request("GET", "/__zorv/test/clipboard")
            self.assertIsNone(json.loads(payload)["text"])
        finally:
            stream.close()

    def test_timed_clear_runs_after_its_delay_and_spares_other_content(self):
        stream = EventStream(self.port, self.token)
        try:
            self.request("POST", "/__zorv/test/clipboard/copy", {"text": "first secret", "delaySecs": 1})
            self.assertEqual(stream.next_event(), ("zorv://clipboard-cleared", {}))
            self.assertIsNone(json.loads(self.request("GET", "/__zorv/test/clipboard")[1])["text"])

            self.request("POST", "/__zorv/test/clipboard/copy", {"text": "second secret", "delaySecs": 1})
            self.request("POST", "/__zorv/test/clipboard", {"text": "copied by another program"})
            self.assertEqual(stream.next_event(), ("zorv://clipboard-cleared", {}))
            contents = json.loads(self.request("GET", "/__zorv/test/clipboard")[1])
            self.assertEqual(contents["text"], "copied by another program")
            self.assertFalse(contents["concealed"])
        finally:
            stream.close()

    def test_clock_advance_moves_the_wall_clock_with_the_timers(self):
        status, started = self.invoke("secure_clipboard_set", {"text": "held", "ttlSeconds": 600})
        self.assertEqual(status, 200, started)
        session = {"sessionId": started["id"]}
        self.assertGreaterEqual(self.invoke("secure_clipboard_status", session)[1]["remaining_seconds"], 599)
        self.request("POST", "/__zorv/test/clock/advance", {"secs": 300})
        left = self.invoke("secure_clipboard_status", session)[1]["remaining_seconds"]
        self.assertTrue(299 <= left <= 300, left)
        self.request("POST", "/__zorv/test/clock/advance", {"secs": 300})
        self.assertEqual(self.invoke("secure_clipboard_status", session)[1], {"status": "expired"})


    def test_held_clock_moves_only_by_advance_and_runs_on_from_there_when_released(self):
        clipboard = lambda: json.loads(self.request("GET", "/__zorv/test/clipboard")[1])["text"]
        soonest = lambda: json.loads(self.request("GET", "/__zorv/test/clock/timers")[1])["waiting_secs"][0]
        self.request("POST", "/__zorv/test/clock/hold", {"held": True})
        try:
            self.request("POST", "/__zorv/test/clipboard/copy", {"text": "held secret", "delaySecs": 1})
            time.sleep(1.5)
            self.assertEqual(clipboard(), "held secret", "a held clock let a clear come due in real time")
            self.assertEqual(soonest(), 1)
            status, payload = self.request("POST", "/__zorv/test/clock/advance", {"secs": 1})
            self.assertEqual(json.loads(payload)["fired"], 1)
            self.assertIsNone(clipboard())

            # The state's wall clock stands with it.
            status, started = self.invoke("secure_clipboard_set", {"text": "held", "ttlSeconds": 600})
            self.assertEqual(status, 200, started)
            session = {"sessionId": started["id"]}
            left = self.invoke("secure_clipboard_status", session)[1]["remaining_seconds"]
            time.sleep(1.2)
            self.assertEqual(self.invoke("secure_clipboard_status", session)[1]["remaining_seconds"], left)
            self.invoke("secure_clipboard_clear", session)
        finally:
            self.request("POST", "/__zorv/test/clock/hold", {"held": False})
        # Released, the clock runs on in real time: neither back over the held time nor ahead of it.
        stream = EventStream(self.port, self.token)
        try:
            self.request("POST", "/__zorv/test/clipboard/copy", {"text": "later secret", "delaySecs": 1})
            self.assertEqual(soonest(), 1)
            self.assertEqual(stream.next_event(timeout=5), ("zorv://clipboard-cleared", {}))
            self.assertIsNone(clipboard())
        finally:
            stream.close()


class HeadlessLayoutPrefs(unittest.TestCase):
    """Without --data-dir the layout commands answer as the window shell's do, from chrome.json in a
    private directory of the process that is gone once it ends."""

    def test_layout_commands_answer_from_a_private_directory_removed_at_exit(self):
        with tempfile.TemporaryDirectory() as tmp:
            shell = Headless("--floor-kdf", launcher=("env", f"TMPDIR={tmp}"))
            try:
                resolved, prefs = shell.invoke("get_chrome_prefs")
                self.assertTrue(resolved, prefs)
                self.assertEqual((prefs["window_width"], prefs["window_height"], prefs["block_screenshots"]),
                                 (1100, 720, True))
                self.assertEqual(shell.invoke("set_block_screenshots", {"blocked": False}), (True, None))
                self.assertFalse(shell.invoke("get_chrome_prefs")[1]["block_screenshots"])
                [own] = os.listdir(tmp)
                own = os.path.join(tmp, own)
                self.assertEqual(stat.S_IMODE(os.stat(own).st_mode), 0o700)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(own, "chrome.json")).st_mode), 0o600)
            finally:
                status = shell.stop()
            self.assertEqual(status, 0)
            self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
