#!/usr/bin/env python3
"""The real program under a virtual X server with fresh XDG directories: one window titled "Zorv" of
1100 x 720 that shows something (a screenshot is not blank); without a display it ends with status 101
and says why; a second start while it runs ends with status 1 and leaves the first one running, also
from another session's runtime directory, and brings the first one's window to the front; a start
whose instance lock cannot be taken ends with status 101 and says why. A build without a release feed
greets its first start with the first-run screen alone, no failure notice."""

import os
import shutil
import tempfile
import time
import unittest

from desktop_harness import (MENU_BAR, ZORV, Program, Session, client_geometry, distinct_colours, run, screenshot,
                             wait_until, window_geometry)


class RealWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def test_one_window_of_the_configured_size_that_is_not_blank(self):
        program = Program(self.session, real=True)
        try:
            windows = program.window()
            self.assertEqual(len(windows), 1)
            self.assertEqual(window_geometry(program.env, windows[0])[2:], (1100, 720))
            # Let the page (or the notice that it is not built) render below the menu bar: the window manager's
            # frame, drawn first, is not the program's.
            shot = os.path.join(self.session.tmp.name, "window.png")
            x, y, width, height = client_geometry(program.env, windows[0])
            page = f"{width}x{height - MENU_BAR}+{x}+{y + MENU_BAR}"
            wait_until(lambda: distinct_colours(screenshot(program.env, shot), page) > 2, 60, "a drawn window")

            # A second start finds the first one running: status 1, and the first one goes on.
            second = run(program.proc.args[0], env=program.env, check=False, timeout=30)
            self.assertEqual(second.returncode, 1)
            self.assertIn("already running", second.stderr)
            self.assertIsNone(program.proc.poll())
            self.assertEqual(len(program.window()), 1)
        finally:
            program.stop()

    def test_a_first_start_without_an_update_feed_shows_no_failure(self):
        # The line about a kernel that does not restrict tracing stands at the foot of the first-run screen,
        # where a failure's notice would float: it is told not to show, so that only a notice is light there.
        os.makedirs(self.session.data_dir, mode=0o700, exist_ok=True)
        prefs = os.path.join(self.session.data_dir, "chrome.json")
        with open(os.open(prefs, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write('{"tracing_notice_hidden": true}')
        self.addCleanup(lambda: os.path.exists(prefs) and os.remove(prefs))
        program = Program(self.session, real=True)
        try:
            wid = program.window()[0]
            # The start-up checks have run once their first step has written updater.json; a weekly check
            # would have been asked for right after it, and its failure shown a moment later.
            wait_until(lambda: os.path.exists(os.path.join(self.session.data_dir, "updater.json")), 60,
                       "the start-up checks")
            shot = os.path.join(self.session.tmp.name, "first-start.png")

            def grey(zone, measure):
                return float(run("convert", shot, "-crop", zone, "+repage", "-colorspace", "Gray", "-format",
                                 f"%[fx:{measure}*255]", "info:").stdout)

            x, y, width, height = client_geometry(program.env, wid)
            window = f"{width}x{height - MENU_BAR}+{x}+{y + MENU_BAR}"
            notices = f"600x110+{x + width // 2 - 300}+{y + height - 130}"
            # The first-run screen's heading and form sit in the middle of the page, where nothing else is
            # light: the page is drawn once that middle is dark with light text on it. Before that the view
            # is blank (black or white), and a loaded machine paints it many seconds after the checks ran.
            middle = f"{width // 2}x{height // 2}+{x + width // 4}+{y + height // 4}"

            def drawn():
                screenshot(program.env, shot)
                return grey(middle, "mean") < 60 and grey(middle, "maxima") > 150

            wait_until(drawn, 120, "the first-run screen", step=0.5)
            # A failure's notice would float up within moments.
            time.sleep(3)
            screenshot(program.env, shot)
            shutil.copy(shot, os.path.join(os.environ["ZORV_BUILD_DIR"], "window-first-start.png"))
            self.assertLess(grey(window, "mean"), 60, "the first-run screen is shown")
            # Where the page floats its notices (centred, near the bottom) the first-run screen has only its
            # dark background: no text, whose strokes are light.
            self.assertLess(grey(notices, "maxima"), 100, f"a notice is shown in {notices}")
        finally:
            program.stop()

    def test_a_second_start_from_another_session_raises_the_window(self):
        program = Program(self.session, real=True)
        try:
            wid = program.window()[0]
            run("xdotool", "windowminimize", "--sync", wid, env=program.env)

            def visible():
                return run("xdotool", "search", "--onlyvisible", "--name", "^Zorv$", env=program.env,
                           check=False).stdout.split()

            wait_until(lambda: not visible(), 10, "the window minimized")
            # Started as under ssh -X or `sudo -u`: the same user and data, another runtime directory.
            other = tempfile.mkdtemp(prefix="zr", dir="/tmp")
            self.addCleanup(shutil.rmtree, other, True)
            second = run(ZORV, env=dict(program.env, XDG_RUNTIME_DIR=other), check=False, timeout=30)
            self.assertEqual(second.returncode, 1, second.stderr)
            self.assertIn("Zorv is already running; its window was brought to the front", second.stderr)
            self.assertEqual(wait_until(visible, 10, "the window shown again"), [wid])
            wait_until(lambda: run("xdotool", "getactivewindow", env=program.env, check=False).stdout.strip() == wid,
                       10, "the window in front")
            self.assertIsNone(program.proc.poll())
            self.assertEqual(os.listdir(other), [], "the second start made nothing in its runtime directory")
        finally:
            program.stop()

    def test_a_start_whose_instance_lock_cannot_be_taken_fails_with_101(self):
        blocker = os.path.join(self.session.tmp.name, "a-file")
        open(blocker, "w").close()
        no_home = {k: v for k, v in self.session.env.items() if k not in ("HOME", "XDG_DATA_HOME")}
        for env, says in ((dict(self.session.env, XDG_DATA_HOME=os.path.join(blocker, "data")),
                           "the Zorv shell failed to start: cannot take the instance lock in "),
                          (no_home, "the Zorv shell failed to start: no data directory for the instance lock")):
            with self.subTest(says):
                result = run(ZORV, env=env, check=False, timeout=30)
                self.assertEqual(result.returncode, 101)
                self.assertIn(says, result.stderr)

    def test_without_a_display_start_up_fails_with_101(self):
        env = dict(self.session.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = run(ZORV, env=env, check=False, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertIn("the Zorv shell failed to start: ", result.stderr)


if __name__ == "__main__":
    unittest.main()
