#!/usr/bin/env python3
"""The desktop notifier against a notification server on a private session bus (run under
dbus-run-session). What the server received and what the notifier made of the server's answers are
checked: the summary and application name, the sanitised body (escaped only where the server reads
markup), the approve and deny actions and their answers for this notification alone, closing a
notification nobody answered, and a missing server."""

import json
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "fake_notification_server.py")
PROBE = os.environ.get("ZORV_NOTIFY_PROBE", "")

TITLE = 'Grant request \u00b7 Say "hi" \\ <b>now</b> & co\r\n(github:work)'
SANITISED = "Grant request \u00b7 Say hi  <b>now</b> & co(github:work)"
ESCAPED = "Grant request \u00b7 Say hi  &lt;b&gt;now&lt;/b&gt; &amp; co(github:work)"
ACTIONS = ["approve", "Approve", "deny", "Deny"]


class Server:
    def __init__(self, tmp, answer, markup):
        fd, self.record = tempfile.mkstemp(suffix=".jsonl", dir=tmp)  # one record per server
        os.close(fd)
        cmd = ["/usr/bin/python3", SERVER, "--record", self.record, "--answer", answer]
        if markup:
            cmd.append("--markup")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            self.stop()
            raise RuntimeError("the notification server did not start: %r" % line)

    def calls(self, method):
        with open(self.record, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        return [e for e in entries if e["method"] == method]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def probe(*args):
    return subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=60)


class DbusNotifier(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Run by ctest under dbus-run-session with the built probe; anything else is a broken set-up.
        assert os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "needs a private session bus (dbus-run-session)"
        assert os.access(PROBE, os.X_OK), "ZORV_NOTIFY_PROBE names no built probe"
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_case(self, answer, markup, *args):
        server = Server(self.tmp.name, answer, markup)
        try:
            done = probe(*args)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout, server.calls("Notify"), server.calls("CloseNotification")
        finally:
            server.stop()

    def test_answers_reach_the_handler_for_this_notification_only(self):
        # The server first answers for another notification with the opposite key: only the second
        # answer, for the posted id, may come back.
        for answer, markup in (("approve", True), ("deny", False)):
            with self.subTest(answer=answer, markup=markup):
                out, notifies, closes = self.run_case(answer, markup, TITLE, "req-" + answer)
                self.assertEqual(out, "action req-%s %s\n" % (answer, answer))
                self.assertEqual(len(notifies), 1)
                n = notifies[0]
                self.assertEqual((n["app"], n["summary"], n["replaces"], n["icon"], n["timeout"]),
                                 ("Zorv", "ZORV", 0, "", -1))
                self.assertEqual(n["body"], ESCAPED if markup else SANITISED)
                self.assertEqual(n["actions"], ACTIONS)
                self.assertEqual(closes, [])

    def test_without_a_request_no_actions_are_offered(self):
        out, notifies, _ = self.run_case("approve", True, "Grant request")
        self.assertEqual(out, "")
        self.assertEqual([(n["body"], n["actions"]) for n in notifies], [("Grant request", [])])

    def test_unanswered_notification_is_closed_and_a_dismissal_decides_nothing(self):
        out, notifies, closes = self.run_case("none", False, "Grant request", "req-1", "300")
        self.assertEqual(out, "")
        self.assertEqual([c["id"] for c in closes], [notifies[0]["id"]])

        out, notifies, closes = self.run_case("close", False, "Grant request", "req-2", "30000")
        self.assertEqual((out, len(notifies), closes), ("", 1, []))

    def test_no_server_is_no_failure(self):
        done = probe("Grant request", "req-1", "30000")
        self.assertEqual((done.returncode, done.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
