#!/usr/bin/env python3
"""The desktop notifier against a notification server on a private session bus (run under
dbus-run-session). What the server received is checked: the summary and application name, no
actions, the sanitised body (escaped only where the server reads markup), and that a missing server
is no failure."""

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


class Server:
    def __init__(self, tmp, markup):
        fd, self.record = tempfile.mkstemp(suffix=".jsonl", dir=tmp)  # one record per server
        os.close(fd)
        cmd = ["/usr/bin/python3", SERVER, "--record", self.record]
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

    def test_the_server_gets_one_plain_notification(self):
        for markup in (True, False):
            with self.subTest(markup=markup):
                server = Server(self.tmp.name, markup)
                try:
                    done = probe(TITLE)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    notifies = server.calls("Notify")
                finally:
                    server.stop()
                self.assertEqual(len(notifies), 1)
                n = notifies[0]
                self.assertEqual((n["app"], n["summary"], n["replaces"], n["icon"], n["timeout"], n["actions"]),
                                 ("Zorv", "ZORV", 0, "", -1, []))
                self.assertEqual(n["body"], ESCAPED if markup else SANITISED)

    def test_no_server_is_no_failure(self):
        done = probe("Grant request")
        self.assertEqual((done.returncode, done.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
