#!/usr/bin/env python3
"""Lock signals of the session, from mocked services on a private bus (which also stands in for the system
bus): logind's PrepareForSleep(true) locks with "sleep" and the "delay" inhibitor that held the sleep back
is released; ActiveChanged(true) of either screen saver locks with "screen_locked"; the same signals sent
by anyone but the service's owner (gdbus emit) change nothing. Auto-lock after 10 s of no input locks at
the first idle check that finds 10 s, and the checks run every 5 s, so within 15 s; input every 2 s keeps
the vault open while the window has focus. With a python3-dbusmock Mutter idle monitor on the session bus
(as on a GNOME Wayland session, where the X extension sees none of the input aimed at Wayland windows),
its idle time counts too: the smallest one decides.

The times are the program's own: the fixture reports each idle check with what every source said and the
steady clock's time, so that a busy machine, which delays the page and this script, cannot stretch them."""

import os
import subprocess
import threading
import time
import unittest

from desktop_harness import PASSWORD, PATIENCE, Program, Session, run, wait_until

LOGIN1 = ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager")
FREEDESKTOP_SAVER = ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver")


LOCK_SERVICES = ((("--template", "logind"), "org.freedesktop.login1"),
                 (("--template", "gnome_screensaver"), "org.gnome.ScreenSaver"),
                 (FREEDESKTOP_SAVER, "org.freedesktop.ScreenSaver"))


class Mocks:
    """dbusmock services on the session bus, started before the program so it sees their owners: each
    given as its dbusmock arguments and the name it owns."""

    def __init__(self, env, services=LOCK_SERVICES):
        self.env = env
        self.procs = []
        for args, _ in services:
            self.start(*args)
        for _, name in services:
            wait_until(lambda n=name: self.has_owner(n), 15, f"{name} on the bus")

    def start(self, *args):
        self.procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", *args], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def has_owner(self, name):
        return run("gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                   "org.freedesktop.DBus.NameHasOwner", name, env=self.env, check=False).stdout.strip() == "(true,)"

    def gdbus_call(self, dest, path, method, *args):
        return run("gdbus", "call", "--session", "-d", dest, "-o", path, "-m", method, *args, env=self.env).stdout

    def emit_as_owner(self, service, signal, value):
        name, path, interface = service
        self.gdbus_call(name, path, "org.freedesktop.DBus.Mock.EmitSignal", interface, signal, "b",
                        f"[<{'true' if value else 'false'}>]")

    def inhibitors(self):
        return self.gdbus_call(LOGIN1[0], LOGIN1[1], LOGIN1[2] + ".ListInhibitors")

    def close(self):
        for p in self.procs:
            p.terminate()
            p.wait(timeout=10)


class LockSignals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()
        cls.session.env["DBUS_SYSTEM_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        cls.mocks = Mocks(cls.session.env)
        vault, _ = cls.session.make_vault()
        cls.program = Program(cls.session, env={"ZORV_VAULT": vault})
        cls.program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.mocks.close()
        cls.session.close()

    def unlock(self):
        self.assertTrue(self.program.type_command("open_vault", {"password": PASSWORD})["ok"])

    def locks(self):
        return self.program.events("zorv://locked")

    def expect_lock(self, reason):
        wait_until(lambda: self.locks() and self.locks()[-1] == {"reason": reason}, 30, f"a {reason} lock")
        self.assertEqual(self.program.type_command("vault_status")["value"]["unlocked"], False)

    def expect_no_lock(self):
        before = len(self.locks())
        time.sleep(2)
        self.assertEqual(len(self.locks()), before)
        self.assertEqual(self.program.type_command("vault_status")["value"]["unlocked"], True)

    def test_sleep_locks_then_releases_the_delay_inhibitor(self):
        wait_until(lambda: "'delay'" in self.mocks.inhibitors(), 10, "the delay inhibitor")
        self.assertIn("'sleep', 'Zorv'", self.mocks.inhibitors())
        self.unlock()
        run("gdbus", "emit", "--session", "-o", LOGIN1[1], "-s", LOGIN1[2] + ".PrepareForSleep", "true",
            env=self.session.env)
        self.expect_no_lock()
        self.mocks.emit_as_owner(LOGIN1, "PrepareForSleep", True)
        self.expect_lock("sleep")
        wait_until(lambda: "'delay'" not in self.mocks.inhibitors(), 10, "the released inhibitor")
        # After the wake the sleep is held back again.
        self.mocks.emit_as_owner(LOGIN1, "PrepareForSleep", False)
        wait_until(lambda: "'delay'" in self.mocks.inhibitors(), 10, "a new delay inhibitor")

    def test_screen_lock_of_either_screen_saver_locks(self):
        for name, path, interface in (FREEDESKTOP_SAVER,
                                      ("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver")):
            self.unlock()
            run("gdbus", "emit", "--session", "-o", path, "-s", interface + ".ActiveChanged", "true",
                env=self.session.env)
            self.expect_no_lock()
            if name == "org.gnome.ScreenSaver":
                self.mocks.gdbus_call(name, path, interface + ".SetActive", "true")
            else:
                self.mocks.emit_as_owner(FREEDESKTOP_SAVER, "ActiveChanged", True)
            self.expect_lock("screen_locked")

    def test_signals_while_locked_do_nothing(self):
        self.program.lock()
        before = len(self.locks())
        self.mocks.emit_as_owner(FREEDESKTOP_SAVER, "ActiveChanged", True)
        time.sleep(2)
        self.assertEqual(len(self.locks()), before)


class IdleCase(unittest.TestCase):
    """The fixture program with a vault that locks after 10 s without input; `start_services` runs before
    the program starts."""

    mocks = None

    @classmethod
    def start_services(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()
        cls.start_services()
        vault, _ = cls.session.make_vault(auto_lock=10)
        cls.program = Program(cls.session, env={"ZORV_VAULT": vault})
        cls.program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        if cls.mocks:
            cls.mocks.close()
        cls.session.close()

    def timeout_locks(self):
        return [e for e in self.program.events("zorv://locked") if e == {"reason": "timeout"}]

    def idle_checks(self, since):
        """The program's idle checks reported after the record `since`."""
        return [r for r in self.program.records()[since:] if r.get("kind") == "idle_check"]

    def wait_for_timeout_lock(self, since):
        """The idle check that locked, once the page has heard the lock too."""
        locking = self.program.wait_for(lambda r: r.get("kind") == "idle_check" and r["locked"], 60,
                                        "the idle check that locks", since=since)
        wait_until(self.timeout_locks, 30, "the timeout lock on the page")
        return locking


class AutoLock(IdleCase):
    def test_locks_after_ten_idle_seconds_unless_input_keeps_it_open(self):
        mark = self.program.mark()
        self.assertTrue(self.program.type_command("open_vault", {"password": PASSWORD})["ok"])
        start = self.program.typed_at
        locking = self.wait_for_timeout_lock(mark)
        # This script's clock only runs long on a busy machine: it bounds the lock from below alone.
        self.assertGreaterEqual(time.monotonic() - start, 9.9)
        # The program locked at the first check that counted 10 s (the idle time, at most the time since
        # the unlock), one poll after a check that counted less.
        self.assertGreaterEqual(locking["counted_ms"], 10_000)
        self.assertLessEqual(locking["counted_ms"], locking["idle_ms"])
        earlier = [c for c in self.idle_checks(mark) if c["at_ms"] < locking["at_ms"]]
        if earlier:  # none when a busy machine held the poll back past the timeout
            self.assertEqual([c for c in earlier if c["locked"]], [])
            self.assertLess(earlier[-1]["counted_ms"], 10_000, earlier[-1])
            self.assertLessEqual(locking["at_ms"] - earlier[-1]["at_ms"], 6_500, "the checks run every 5 s")
        self.assertEqual(len(self.timeout_locks()), 1)

        # A move every 2 s from before the unlock until the program's checks span the timeout and a poll
        # more: without the moves the last of them would have locked.
        wid = self.program.focus()
        mark = self.program.mark()
        stop_moving = threading.Event()

        def move():
            moves = 0
            while not stop_moving.is_set():
                run("xdotool", "mousemove", "--window", wid, str(300 + moves % 2), "300", env=self.session.env,
                    check=False)
                moves += 1
                stop_moving.wait(2)
        mover = threading.Thread(target=move)
        mover.start()
        try:
            self.assertTrue(self.program.type_command("open_vault", {"password": PASSWORD})["ok"])
            # The bound is for checks that stopped, stretched as every wait's is for a busy machine.
            deadline = time.monotonic() + 120 * PATIENCE
            while not ((checks := self.idle_checks(mark)) and checks[-1]["at_ms"] - checks[0]["at_ms"] >= 15_000):
                self.assertEqual(len(self.timeout_locks()), 1, f"locked while the mouse moved; checks: {checks}")
                self.assertLess(time.monotonic(), deadline, f"the idle checks stopped; checks: {checks}")
                time.sleep(0.5)
        finally:
            stop_moving.set()
            mover.join()
        self.assertEqual([c for c in checks if c["locked"] or c["idle_ms"] >= 10_000], [])
        self.assertEqual(len(self.timeout_locks()), 1)
        self.assertEqual(self.program.type_command("vault_status")["value"]["unlocked"], True)


class WaylandIdleMonitor(IdleCase):
    """No input reaches X here; Mutter's monitor answers what the test writes into a file, in ms."""

    MUTTER = ("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor")

    @classmethod
    def start_services(cls):
        cls.idle_file = os.path.join(cls.session.tmp.name, "mutter-idle-ms")
        cls.set_mutter_idle(0)
        cls.mocks = Mocks(cls.session.env, [(cls.MUTTER, cls.MUTTER[0])])
        wait_until(lambda: run("gdbus", "call", "--session", "-d", cls.MUTTER[0], "-o", cls.MUTTER[1], "-m",
                               "org.freedesktop.DBus.Mock.AddMethod", cls.MUTTER[2], "GetIdletime", "", "t",
                               f"ret = int(open({cls.idle_file!r}).read())", env=cls.session.env,
                               check=False).returncode == 0, 10, "the GetIdletime method")

    @classmethod
    def set_mutter_idle(cls, ms):
        with open(cls.idle_file + ".new", "w") as f:
            f.write(str(ms))
        os.replace(cls.idle_file + ".new", cls.idle_file)

    def test_a_busy_wayland_session_keeps_the_vault_open_and_an_idle_one_locks_it(self):
        mark = self.program.mark()
        self.assertTrue(self.program.type_command("open_vault", {"password": PASSWORD})["ok"])
        # The user types in a Wayland window: Mutter reports no idle time, while X and our own window see
        # nothing for three checks past the timeout.
        def quiet():
            return [c for c in self.idle_checks(mark)
                    if c["window_ms"] >= 10_000 and c["x_ms"] is not None and c["x_ms"] >= 10_000]
        wait_until(lambda: len(quiet()) >= 3, 60, "three idle checks past the timeout")
        self.assertEqual([c for c in self.idle_checks(mark) if c["locked"] or c["mutter_ms"] != 0], [])
        self.assertEqual(self.timeout_locks(), [])
        # The whole session falls idle: the next check locks.
        self.set_mutter_idle(60_000)
        locking = self.wait_for_timeout_lock(mark)
        self.assertEqual(locking["mutter_ms"], 60_000)
        self.assertEqual(len(self.timeout_locks()), 1)


if __name__ == "__main__":
    unittest.main()
