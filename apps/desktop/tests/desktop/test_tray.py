#!/usr/bin/env python3
"""The status-bar item, seen from a stand-in watcher on a private bus: it registers, shows "Zorv — locked"
with the 22 x 18 closed frame (in the middle of a 22 x 22 square) laid over its icon and then
"Zorv — unlocked" with the lid lifted; its menu's "Lock Now" locks with "manual"; Activate hides the
focused window and brings it back; closing the window only hides it while the item exists; "Quit Zorv"
locks and ends the program with status 0, its inactivity poll joined first and the vault's lock file
removed."""

import os
import re
import unittest

from desktop_harness import PASSWORD, Program, Session, main_windows, run, start_sni_watcher, wait_until

ITEM = ("/StatusNotifierItem", "org.kde.StatusNotifierItem")


class Tray(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()
        cls.watcher = start_sni_watcher(cls.session.env)
        cls.vault, _ = cls.session.make_vault()
        cls.program = Program(cls.session, env={"ZORV_VAULT": cls.vault})
        cls.service = cls.watcher.stdout.readline().strip()
        cls.program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.watcher.terminate()
        cls.watcher.wait(timeout=10)
        cls.watcher.stdout.close()
        cls.session.close()

    def call(self, path, method, *args):
        return run("gdbus", "call", "--session", "-d", self.service, "-o", path, "-m", method, "--", *args,
                   env=self.session.env).stdout

    def prop(self, name):
        return self.call(ITEM[0], "org.freedesktop.DBus.Properties.Get", ITEM[1], name)

    def menu_id(self, label):
        layout = self.call("/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []")
        return re.search(r"\((\d+), \{[^}]*'label': <'" + label + "'>", layout).group(1)

    def click(self, label):
        self.call("/MenuBar", "com.canonical.dbusmenu.Event", self.menu_id(label), "clicked", "<0>", "0")

    def visible(self):
        return bool(main_windows(self.session.env))

    def test_item_look_menu_activate_close_and_quit(self):
        self.assertTrue(self.service.startswith("org.kde.StatusNotifierItem-"))
        self.assertIn("'Zorv — locked'", self.prop("ToolTip"))
        self.assertIn("'zorv.tray'", self.prop("Id"))
        locked_art = self.prop("OverlayIconPixmap")
        self.assertRegex(locked_art, r"\[\(22, 22, ")
        layout = self.call("/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []")
        self.assertRegex(layout, r"'enabled': <false>, 'label': <'Lock Now'>|'label': <'Lock Now'>, 'enabled': <false>")

        self.assertTrue(self.program.type_command("open_vault", {"password": PASSWORD})["ok"])
        wait_until(lambda: "'Zorv — unlocked'" in self.prop("ToolTip"), 5, "the unlocked tooltip")
        unlocked_art = self.prop("OverlayIconPixmap")
        self.assertRegex(unlocked_art, r"\[\(22, 22, ")
        self.assertNotEqual(unlocked_art, locked_art)

        self.click("Lock Now")
        wait_until(lambda: self.program.events("zorv://locked") == [{"reason": "manual"}], 5, "the manual lock")
        wait_until(lambda: "'Zorv — locked'" in self.prop("ToolTip"), 5, "the locked tooltip")
        self.assertEqual(self.prop("OverlayIconPixmap"), locked_art)

        # Activate (a left click) puts the focused window away and brings it back.
        self.program.focus()
        self.call(ITEM[0], ITEM[1] + ".Activate", "0", "0")
        wait_until(lambda: not self.visible(), 5, "the hidden window")
        self.call(ITEM[0], ITEM[1] + ".Activate", "0", "0")
        wait_until(self.visible, 5, "the shown window")

        # Closing only hides while the item exists.
        self.program.focus()
        run("xdotool", "key", "alt+F4", env=self.session.env)
        wait_until(lambda: not self.visible(), 5, "the hidden window")
        self.assertIsNone(self.program.proc.poll())
        self.call(ITEM[0], ITEM[1] + ".Activate", "0", "0")
        wait_until(self.visible, 5, "the shown window")

        self.assertTrue(self.program.type_command("open_vault", {"password": PASSWORD})["ok"])
        self.assertTrue(os.path.exists(self.vault + ".lock"))
        self.click("Quit Zorv")
        self.assertEqual(self.program.proc.wait(timeout=10), 0)
        # The open vault was let go: its lock file is gone with it.
        self.assertFalse(os.path.exists(self.vault + ".lock"))
        # The inactivity poll was stopped and joined before the shell returned: no thread of the program
        # can wake to touch what the process is tearing down.
        ended = [r for r in self.program.records() if r.get("kind") == "ended"]
        self.assertEqual(len(ended), 1)
        self.assertNotIn("zorv-idle-poll", ended[0]["threads"])


if __name__ == "__main__":
    unittest.main()
