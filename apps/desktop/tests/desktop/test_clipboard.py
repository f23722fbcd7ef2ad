#!/usr/bin/env python3
"""Copies reach the real X clipboard: CLIPBOARD holds the value and offers the password-manager hint,
PRIMARY never gets it; a timed secure-clipboard copy is cleared when its time is up, but text that
another program copied meanwhile stays (the clear is still announced); the copy dies with the process."""

import subprocess
import unittest

from desktop_harness import PASSWORD, Program, Session, run, wait_until

SECRET = "clip-secret-1"
LOGIN = {"kind": "login", "title": "Mail", "tags": [], "fields": [
    {"kind": "text", "name": "username", "value": "ann"},
    {"kind": "secret", "name": "password", "value": SECRET}]}


class Clipboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()
        vault, (cls.item,) = cls.session.make_vault([LOGIN])
        cls.program = Program(cls.session, env={"ZORV_VAULT": vault})
        cls.program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")
        assert cls.program.type_command("open_vault", {"password": PASSWORD})["ok"]

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.session.close()

    def selection(self, name, target=None):
        args = ["xclip", "-o", "-selection", name] + (["-t", target] if target else [])
        result = run(*args, env=self.session.env, check=False, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def cleared_events(self):
        return len(self.program.events("zorv://clipboard-cleared"))

    def test_1_copy_goes_to_clipboard_only_with_the_hint(self):
        answer = self.program.type_command("copy_field", {"itemId": self.item, "field": "password"})
        self.assertEqual(answer, {"ok": True, "value": {"cleared_after_secs": 45}})
        self.assertEqual(self.selection("clipboard"), SECRET)
        self.assertIn("x-kde-passwordManagerHint", self.selection("clipboard", "TARGETS").split())
        self.assertEqual(self.selection("clipboard", "x-kde-passwordManagerHint"), "secret")
        self.assertNotEqual(self.selection("primary"), SECRET)

    def test_2_secure_copy_is_cleared_when_its_time_is_up(self):
        before = self.cleared_events()
        answer = self.program.type_command("secure_clipboard_set", {"text": "dead-man-text", "ttlSeconds": 2})
        self.assertTrue(answer["ok"])
        self.assertEqual(answer["value"]["ttl_seconds"], 2)
        # (On a loaded machine the answer may arrive after the two seconds: the clear is what counts.)
        wait_until(lambda: self.cleared_events() > before, 10, "zorv://clipboard-cleared")
        self.assertIsNone(self.selection("clipboard"))

    def test_3_text_copied_by_another_program_survives_the_clear(self):
        before = self.cleared_events()
        self.assertTrue(self.program.type_command("secure_clipboard_set",
                                                  {"text": "dead-man-text", "ttlSeconds": 5})["ok"])
        other = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-loops", "0"], env=self.session.env,
                                 stdin=subprocess.PIPE, text=True)
        other.communicate("mine", timeout=10)
        wait_until(lambda: self.selection("clipboard") == "mine", 5, "the other program's copy")
        wait_until(lambda: self.cleared_events() > before, 10, "zorv://clipboard-cleared")
        self.assertEqual(self.selection("clipboard"), "mine")

    def test_4_the_copy_is_gone_after_exit(self):
        self.assertTrue(self.program.type_command("copy_field", {"itemId": self.item, "field": "password"})["ok"])
        self.assertEqual(self.selection("clipboard"), SECRET)
        self.program.stop()
        self.assertIsNone(self.selection("clipboard"))


if __name__ == "__main__":
    unittest.main()
