#!/usr/bin/env python3
"""The shell's page transport, seen from the fixture page: a typed command answers exactly the value the
command gives, an unknown one is refused by the shell; the content policy blocks the inline script and
allows the inline style; a path that names no file serves the page; the shell reports its version; a file
dropped on the window reaches the page as its path and nothing navigates."""

import os
import subprocess
import time
import unittest

from desktop_harness import Program, Session, run, wait_until, window_geometry


class FixturePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()
        cls.program = Program(cls.session)
        cls.ready = cls.program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.session.close()

    def record(self, kind):
        return next(r for r in self.program.records() if r.get("kind") == kind)

    def test_typed_commands_answer_exactly(self):
        self.assertEqual(self.program.type_command("vault_status"),
                         {"ok": True, "value": {"vault_exists": False, "unlocked": False,
                                                "biometric_enrolled": False}})
        self.assertEqual(self.program.type_command("no_such_command"),
                         {"ok": False, "error": "Command no_such_command not found"})
        # A locked vault refuses with the bare code.
        self.assertEqual(self.program.type_command("list_items"), {"ok": False, "error": "locked"})

    def test_content_policy_and_page_serving(self):
        self.assertEqual(self.record("inline-script")["ran"], False)
        self.assertEqual(self.record("style")["width"], "123px")
        fallback = self.record("fallback")
        self.assertTrue(fallback["same"])
        self.assertGreater(fallback["length"], 0)
        self.assertEqual(self.record("version")["answer"], {"ok": True, "value": "1.0.1"})

    def test_a_dropped_file_reaches_the_page_as_its_path(self):
        dropped = os.path.join(self.session.tmp.name, "dropped file.txt")
        with open(dropped, "w") as f:
            f.write("x")
        env = self.program.env
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"),
                                   dropped], env=env, stdout=subprocess.PIPE, text=True)
        try:
            source.stdout.readline()
            src = wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^drag source$", env=env,
                                         check=False).stdout.split(), 10, "the drag source")[0]
            sx, sy, sw, sh = window_geometry(env, src)
            wid = self.program.window()[0]
            tx, ty, tw, th = window_geometry(env, wid)
            self.program.mark()
            run("xdotool", "mousemove", "--sync", str(sx + sw // 2), str(sy + sh // 2), env=env)
            run("xdotool", "mousedown", "1", env=env)
            # Move in steps so the toolkit sees a drag start, then hover over the target before the drop.
            for i in range(1, 21):
                x = sx + sw // 2 + (tx + tw // 2 - sx - sw // 2) * i // 20
                y = sy + sh // 2 + (ty + th // 2 - sy - sh // 2) * i // 20
                run("xdotool", "mousemove", str(x), str(y), env=env)
                time.sleep(0.05)
            time.sleep(0.3)
            run("xdotool", "mouseup", "1", env=env)
            drop = self.program.wait_for(lambda r: r.get("kind") == "drag" and r["record"]["kind"] == "drop", 15,
                                         "the drop")
            self.assertEqual(drop["record"]["paths"], [dropped])
            kinds = [r["record"]["kind"] for r in self.program.records() if r.get("kind") == "drag"]
            self.assertIn("enter", kinds)
            # Nothing navigated: the page is still there and answers.
            self.assertEqual(self.program.type_command("vault_status")["ok"], True)
        finally:
            source.terminate()
            source.wait(timeout=10)
            source.stdout.close()


if __name__ == "__main__":
    unittest.main()
