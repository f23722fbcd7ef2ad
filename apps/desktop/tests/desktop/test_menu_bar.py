#!/usr/bin/env python3
"""The menu bar of the window, driven with the keyboard through xdotool on the fixture program.

Ctrl+L while unlocked locks at least 200 ms after the key and, since the window had focus, parks
nothing; Ctrl+L while locked does nothing. File > New Item... reaches the page as the event and as the document event.
File > Export Vault Backup... shows the "Export vault" dialog: a path typed there (umask 000)
receives a 0600 copy that a fresh zorv-headless opens. Reveal asks a python3-dbusmock file manager
for the vault's URI and, without one, hands a recording xdg-open the vault's folder. A screenshot of
the window shows the bar."""

import os
import shutil
import stat
import subprocess
import sys
import time
import unittest

from desktop_harness import (PASSWORD, Program, Session, client_geometry, distinct_colours, opened_targets,
                             recording_opener, run, screenshot, wait_until)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from headless_client import Headless  # noqa: E402


def key(env, *keys):
    run("xdotool", "key", "--delay", "80", *keys, env=env)


class MenuBar(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()
        cls.vault, _ = cls.session.make_vault()
        bin_dir, cls.opened = recording_opener(cls.session)
        env = {"ZORV_VAULT": cls.vault, "GTK_USE_PORTAL": "0",
               "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")}
        old = os.umask(0)
        try:
            cls.program = Program(cls.session, env=env)
        finally:
            os.umask(old)
        cls.env = cls.program.env
        cls.program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.session.close()

    def unlock(self):
        answer = self.program.type_command("open_vault", {"password": PASSWORD})
        self.assertTrue(answer["ok"], answer)

    def events_since(self, mark, name):
        return [r for r in self.program.records()[mark:] if r.get("kind") == "event" and r.get("name") == name]

    def test_01_screenshot_shows_the_bar(self):
        wid = self.program.focus()
        # The bar's titles are drawn: the top strip of the window is not one colour.
        x, y, width, _ = client_geometry(self.env, wid)
        shot = os.path.join(self.session.tmp.name, "menu-bar.png")
        wait_until(lambda: distinct_colours(screenshot(self.env, shot), f"{width}x24+{x}+{y}") > 2, 10, "the bar")
        shutil.copy(shot, os.path.join(os.environ["ZORV_BUILD_DIR"], "menu-bar.png"))

    def test_02_ctrl_l_locks_after_the_delay_and_parks_nothing_while_focused(self):
        self.unlock()
        self.program.focus()
        mark = self.program.mark()
        pressed = time.monotonic()
        key(self.env, "ctrl+l")
        locked = self.program.wait_for(lambda r: r.get("kind") == "event" and r.get("name") == "zorv://locked",
                                       10, "the lock event")
        self.assertGreaterEqual(time.monotonic() - pressed, 0.2)
        self.assertEqual(locked["payload"], {"reason": "manual"})
        self.assertEqual(self.events_since(mark, "zorv://menu-action"), [])
        self.assertEqual(self.program.type_command("take_pending_menu_action"), {"ok": True, "value": None})

    def test_03_ctrl_l_while_locked_does_nothing(self):
        self.program.focus()
        mark = self.program.mark()
        key(self.env, "ctrl+l")
        time.sleep(1.0)
        records = self.program.records()[mark:]
        self.assertEqual([r for r in records if r.get("kind") in ("event", "dom")], [])

    def open_file_menu_item(self, downs):
        """F10 opens the bar at its first menu; Right goes to File; `downs` moves down its enabled items."""
        self.program.focus()
        key(self.env, "F10", "Right", *(["Down"] * downs), "Return")

    def test_05_new_item_reaches_the_page_twice(self):
        self.unlock()
        mark = self.program.mark()
        self.open_file_menu_item(1)
        dom = self.program.wait_for(lambda r: r.get("kind") == "dom", 10, "the document event")
        self.assertEqual(dom["detail"], "new_item")
        # The two are sent apart, and the page may record either first.
        wait_until(lambda: self.events_since(mark, "zorv://menu-action"), 10, "the menu-action event")
        time.sleep(0.5)
        self.assertEqual([e["payload"] for e in self.events_since(mark, "zorv://menu-action")], [{"id": "new_item"}])
        self.assertEqual([r["detail"] for r in self.program.records()[mark:] if r.get("kind") == "dom"], ["new_item"])

    def test_06_export_through_the_dialog(self):
        self.unlock()
        dest_dir = os.path.join(self.session.tmp.name, "exports")
        os.mkdir(dest_dir, 0o700)
        dest = os.path.join(dest_dir, "backup.zorv")
        # New Item..., Import, Export Vault Backup...
        self.open_file_menu_item(3)
        dialog = wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Export vault$",
                                        env=self.env, check=False).stdout.split(), 15, "the export dialog")[0]
        run("xdotool", "windowactivate", "--sync", dialog, env=self.env, check=False)
        time.sleep(0.5)
        key(self.env, "ctrl+a")
        run("xdotool", "type", "--delay", "20", dest, env=self.env)
        time.sleep(0.3)
        key(self.env, "Return")
        wait_until(lambda: os.path.exists(dest), 15, "the exported copy")
        self.assertEqual(stat.S_IMODE(os.stat(dest).st_mode), 0o600)
        with open(dest, "rb") as a, open(self.vault, "rb") as b:
            self.assertEqual(a.read(), b.read())
        fresh = Headless("--vault", dest, "--floor-kdf")
        try:
            fresh.ok("open_vault", {"password": PASSWORD})
        finally:
            fresh.stop()

    def test_07_reveal_asks_the_file_manager_then_falls_back_to_the_folder(self):
        mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.FileManager1",
                                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def added():
                return run("gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                           "/org/freedesktop/FileManager1", "--method", "org.freedesktop.DBus.Mock.AddMethod",
                           "", "ShowItems", "ass", "", "", env=self.env, check=False).returncode == 0
            wait_until(added, 10, "the mock file manager")
            self.assertEqual(self.program.type_command("reveal_vault_in_finder"), {"ok": True, "value": None})

            def show_items_called():
                calls = run("gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.DBus.Mock.GetCalls",
                            env=self.env).stdout
                return calls if "'ShowItems'" in calls else None
            # The answer does not wait for the file manager's: its call is looked for until it comes.
            calls = wait_until(show_items_called, 10, "the ShowItems call")
            self.assertIn("['file://" + self.vault + "']", calls)
            self.assertFalse(os.path.exists(self.opened))
        finally:
            mock.terminate()
            mock.wait(timeout=10)
        wait_until(lambda: run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                               "org.freedesktop.FileManager1", env=self.env).stdout.strip() == "(false,)",
                   10, "the file manager to leave the bus")
        self.assertEqual(self.program.type_command("reveal_vault_in_finder"), {"ok": True, "value": None})
        # Nothing waits for the opener: its record comes once it has run.
        wait_until(lambda: opened_targets(self.opened), 10, "the opener")
        self.assertEqual(opened_targets(self.opened), [[os.path.dirname(self.vault)]])


if __name__ == "__main__":
    unittest.main()
