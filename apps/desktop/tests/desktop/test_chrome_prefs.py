#!/usr/bin/env python3
"""The window's layout preferences in chrome.json: a resize is saved (mode 0600, directory 0700, no
temporary file left) and restored at the next start; a burst of 200 resizes writes the file a few times
at most; the page's layout is kept; a malformed file answers "storage", changes nothing and leaves the
window at 1100 x 720; an unlisted named vault's name never reaches the file."""

import json
import os
import stat
import subprocess
import time
import unittest

from desktop_harness import PASSWORD, Headless, Program, Session, run, wait_until, window_geometry


class ChromePrefs(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.session.start_wm()
        self.prefs = os.path.join(self.session.data_dir, "chrome.json")
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        self.session.close()

    def start(self, **kwargs):
        program = Program(self.session, **kwargs)
        self.programs.append(program)
        program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")
        return program

    def saved(self):
        try:
            with open(self.prefs) as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def test_resize_is_saved_coalesced_and_restored(self):
        program = self.start()
        wid = program.window()[0]
        run("xdotool", "windowsize", wid, "1200", "800", env=program.env)
        wait_until(lambda: (self.saved() or {}).get("window_width") == 1200, 10, "the saved width")
        self.assertEqual(self.saved()["window_height"], 800)
        self.assertEqual(stat.S_IMODE(os.stat(self.prefs).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.session.data_dir).st_mode), 0o700)
        # No temporary file stays behind; the updater's own file may appear once the page has loaded, and
        # the instance lock and its socket are there while the program runs; WebKit keeps its files in a folder
        # of its own.
        self.assertEqual(set(os.listdir(self.session.data_dir)) - {"updater.json"},
                         {"chrome.json", "instance.lock", "instance.sock", "webkit"})

        # 200 resizes in one burst (one xdotool process) while the file's identity is sampled: every write
        # replaces the file, so each write shows as a new inode.
        seen = {os.stat(self.prefs).st_ino}
        burst = []
        for i in range(200):
            burst += ["windowsize", wid, str(1150 + i % 50), str(760 + i % 30)]
        resizer = subprocess.Popen(["xdotool", *burst], env=program.env)
        while resizer.poll() is None:
            seen.add(os.stat(self.prefs).st_ino)
            time.sleep(0.01)
        # The last size lands within the coalescing delay; a loaded machine may deliver the window's
        # last configure events late, so the final state is waited for rather than timed.
        def settled():
            seen.add(os.stat(self.prefs).st_ino)
            saved = self.saved() or {}
            return (saved.get("window_width"), saved.get("window_height")) == (1199, 779)
        wait_until(settled, 10, "the last size saved")
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            seen.add(os.stat(self.prefs).st_ino)
            time.sleep(0.01)
        self.assertLessEqual(len(seen) - 1, 5)
        self.assertEqual((self.saved()["window_width"], self.saved()["window_height"]), (1199, 779))

        program.stop()
        again = self.start()
        wait_until(lambda: window_geometry(again.env, again.window()[0])[2:] == (1199, 779), 10, "the restored size")

    def test_layout_commands_and_a_malformed_file(self):
        program = self.start()
        layout = {"index_width": 10.5, "matrix_width": 300, "index_collapsed": True, "index_pinned": False,
                  "tags_height": 5000, "expanded_groups": ["data", "bogus", "credentials", "data"]}
        self.assertEqual(program.type_command("set_layout_prefs", {"layout": layout}), {"ok": True, "value": None})
        prefs = program.type_command("get_chrome_prefs")["value"]
        self.assertEqual((prefs["index_width"], prefs["matrix_width"], prefs["tags_height"], prefs["types_height"]),
                         (148, 300, 2000, None))
        self.assertEqual(prefs["expanded_groups"], ["credentials", "data"])
        self.assertEqual(self.saved()["expanded_groups"], ["credentials", "data"])
        refused = program.type_command("set_layout_prefs", {"layout": dict(layout, matrix_width=-5)})
        self.assertEqual(refused["ok"], False)
        self.assertIn("out of range integral type conversion attempted", refused["error"])
        self.assertEqual(program.type_command("set_block_screenshots", {"blocked": False})["ok"], True)
        self.assertEqual(self.saved()["block_screenshots"], False)
        program.stop()

        malformed = '{"window_width":1300,"window_width":1400}'
        with open(self.prefs, "w") as f:
            f.write(malformed)
        program = self.start()
        self.assertEqual(window_geometry(program.env, program.window()[0])[2:], (1100, 720))
        self.assertEqual(program.type_command("get_chrome_prefs"), {"ok": False, "error": "storage"})
        self.assertEqual(program.type_command("set_layout_prefs", {"layout": layout}), {"ok": False, "error": "storage"})
        with open(self.prefs) as f:
            self.assertEqual(f.read(), malformed)
        defaults = program.type_command("reset_chrome_prefs")["value"]
        self.assertEqual(defaults, {"window_width": 1100, "window_height": 720, "index_width": None,
                                    "matrix_width": 280, "index_collapsed": False, "index_pinned": False,
                                    "types_height": None, "tags_height": None, "utils_height": None,
                                    "expanded_groups": [], "block_screenshots": True})

    def test_an_unlisted_vault_name_never_reaches_the_file(self):
        path = os.path.join(self.session.tmp.name, "named.zorv")
        shell = Headless("--vault", path, "--floor-kdf")
        try:
            shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
            shell.ok("add_named_vault", {"name": "work", "listed": True})
            shell.ok("add_named_vault", {"name": "hidden", "listed": False})
        finally:
            shell.stop()
        program = self.start(env={"ZORV_VAULT": path})
        self.assertTrue(program.type_command("open_vault", {"password": PASSWORD})["ok"])
        self.assertTrue(program.type_command("select_named_vault", {"name": "work"})["ok"])
        self.assertEqual(self.saved()["last_vault"], "work")
        self.assertTrue(program.type_command("select_named_vault", {"name": "hidden"})["ok"])
        with open(self.prefs) as f:
            text = f.read()
        self.assertNotIn("hidden", text)
        self.assertNotIn("last_vault", text)
        # The next unlock stays on the default vault.
        program.lock()
        self.assertTrue(program.type_command("open_vault", {"password": PASSWORD})["ok"])
        active = [v["name"] for v in program.type_command("list_named_vaults")["value"] if v["is_active"]]
        self.assertNotIn("hidden", active)


if __name__ == "__main__":
    unittest.main()
