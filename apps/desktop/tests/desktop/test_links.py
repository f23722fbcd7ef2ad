#!/usr/bin/env python3
"""Links and reveals never hold the window: with an `xdg-open` on PATH that stays 30 s (as one does while
the browser it started runs), `open_help_link`, `open_changelog`, Help > ZORV Help and a reveal without a
file manager each hand it their target, and the window goes on answering commands meanwhile."""

import os
import unittest

from desktop_harness import Program, Session, opened_targets, recording_opener, run, wait_until

STAY_SECS = 30


class LinksDoNotHoldTheWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()
        cls.vault, _ = cls.session.make_vault()
        bin_dir, cls.opened = recording_opener(cls.session, STAY_SECS)
        cls.program = Program(cls.session, env={"ZORV_VAULT": cls.vault,
                                                "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")})
        cls.env = cls.program.env
        cls.program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.session.close()

    def opened_targets(self, log=None):
        return opened_targets(log or self.opened)

    def assertAnswersWhileTheOpenerStays(self):
        """The window answers a command while the opener started last still runs (the openers stay equally
        long, so the last one started ends last)."""
        answer = self.program.type_command("vault_status", timeout=STAY_SECS / 2)
        self.assertTrue(answer["ok"], answer)
        self.assertLess(len(self.opened_targets(self.opened + ".ended")), len(self.opened_targets()),
                        "the opener had ended: nothing was shown")

    def test_commands_answer_at_once_while_the_opener_stays(self):
        for cmd, args, target in (("open_help_link", {"kind": "docs"}, "https://zorv.wemblo.dev/docs"),
                                  ("open_changelog", {}, "https://notes.wemblo.dev/zorv/releases"),
                                  ("reveal_vault_in_finder", {}, os.path.dirname(self.vault))):
            with self.subTest(cmd):
                before = len(self.opened_targets())
                self.assertEqual(self.program.type_command(cmd, args, timeout=STAY_SECS / 2),
                                 {"ok": True, "value": None})
                wait_until(lambda: len(self.opened_targets()) > before, 10, "the opener")
                self.assertEqual(self.opened_targets()[before:], [[target]])
                self.assertAnswersWhileTheOpenerStays()

    def test_the_help_menu_item_leaves_the_window_answering(self):
        before = len(self.opened_targets())
        self.program.focus()
        # F10 opens the bar at its first menu; Left wraps round to Help, Down reaches its first item, ZORV Help.
        run("xdotool", "key", "--delay", "80", "F10", "Left", "Down", "Return", env=self.env)
        wait_until(lambda: len(self.opened_targets()) > before, 10, "the opener")
        self.assertEqual(self.opened_targets()[before:], [["https://zorv.wemblo.dev/docs"]])
        self.assertAnswersWhileTheOpenerStays()


if __name__ == "__main__":
    unittest.main()
