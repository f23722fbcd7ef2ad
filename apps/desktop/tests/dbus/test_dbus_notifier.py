#!/usr/bin/env python3
"""The desktop notifier against python3-dbusmock's notification daemon on a private session bus (run
under dbus-run-session). What the daemon received is checked: the application name and summary, no
actions, the sanitised body (escaped only where the daemon reads markup), and that a missing daemon is
no failure."""

import os
import subprocess
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROBE = os.environ.get("ZORV_NOTIFY_PROBE", "")
NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

TITLE = 'Grant request \u00b7 Say "hi" \\ <b>now</b> & co\r\n(github:work)'
SANITISED = "Grant request \u00b7 Say hi  <b>now</b> & co(github:work)"
ESCAPED = "Grant request \u00b7 Say hi  &lt;b&gt;now&lt;/b&gt; &amp; co(github:work)"


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def has_owner(name):
    reply = bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                            GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


class Daemon:
    """dbusmock's notification daemon; with `markup` it lists "body-markup" among its capabilities."""

    def __init__(self, markup):
        caps = "body body-markup" if markup else "body"
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                      "notification_daemon", "--parameters", '{"capabilities": "%s"}' % caps],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while not has_owner(NAME):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("the notification daemon did not start")
            time.sleep(0.05)

    def notify_calls(self):
        reply = bus().call_sync(NAME, PATH, "org.freedesktop.DBus.Mock", "GetCalls", None,
                                GLib.VariantType("(a(tsav))"), Gio.DBusCallFlags.NONE, 5000, None)
        return [args for _, method, args in reply.unpack()[0] if method == "Notify"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        deadline = time.monotonic() + 10
        while has_owner(NAME) and time.monotonic() < deadline:
            time.sleep(0.05)


def probe(*args):
    return subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=60)


class DbusNotifier(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Run by ctest under dbus-run-session with the built probe; anything else is a broken set-up.
        assert os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "needs a private session bus (dbus-run-session)"
        assert os.access(PROBE, os.X_OK), "ZORV_NOTIFY_PROBE names no built probe"

    def test_the_daemon_gets_one_plain_notification(self):
        for markup in (True, False):
            with self.subTest(markup=markup):
                daemon = Daemon(markup)
                try:
                    done = probe(TITLE)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    calls = daemon.notify_calls()
                finally:
                    daemon.stop()
                self.assertEqual(len(calls), 1)
                app, replaces, icon, summary, body, actions, _hints, timeout = calls[0]
                self.assertEqual((app, replaces, icon, summary, actions, timeout), ("Zorv", 0, "", "ZORV", [], -1))
                self.assertEqual(body, ESCAPED if markup else SANITISED)

    def test_no_daemon_is_no_failure(self):
        self.assertFalse(has_owner(NAME))
        done = probe("Grant request")
        self.assertEqual((done.returncode, done.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
