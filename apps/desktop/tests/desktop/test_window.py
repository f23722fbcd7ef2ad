#!/usr/bin/env python3
"""The real program under a virtual X server with fresh XDG directories: one window titled "Zorv" of
1100 x 720 that shows something (a screenshot is not blank); without a display it ends with status 101
and says why; a second start while it runs ends with status 1 and leaves the first one running. A build
without a release feed greets its first start with the first-run screen alone, no failure notice."""

import os
import shutil
import time
import unittest

from desktop_harness import ZORV, Program, Session, distinct_colours, run, screenshot, wait_until, window_geometry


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
            # Let the page (or the notice that it is not built) render, then look at the screen.
            shot = os.path.join(self.session.tmp.name, "window.png")
            wait_until(lambda: distinct_colours(screenshot(program.env, shot)) > 2, 20, "a drawn window")

            # A second start finds the first one running: status 1, and the first one goes on.
            second = run(program.proc.args[0], env=program.env, check=False, timeout=30)
            self.assertEqual(second.returncode, 1)
            self.assertIn("already running", second.stderr)
            self.assertIsNone(program.proc.poll())
            self.assertEqual(len(program.window()), 1)
        finally:
            program.stop()

    def test_a_first_start_without_an_update_feed_shows_no_failure(self):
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

            def page_zone():
                x, y, width, height = window_geometry(program.env, wid)
                return f"{width}x{height - 40}+{x}+{y + 40}", f"600x110+{x + width // 2 - 300}+{y + height - 130}"

            # The page is drawn once the window below its menu bar is dark with light text on it (a loaded
            # machine paints it seconds after the checks ran; before that the view is blank, black or
            # white); a failure's notice would float up within moments.
            def drawn():
                zone = page_zone()[0]
                return screenshot(program.env, shot) and grey(zone, "mean") < 60 and grey(zone, "maxima") > 150

            wait_until(drawn, 60, "the page")
            time.sleep(3)
            window, notices = page_zone()
            screenshot(program.env, shot)
            shutil.copy(shot, os.path.join(os.environ["ZORV_BUILD_DIR"], "window-first-start.png"))
            self.assertLess(grey(window, "mean"), 60, "the first-run screen is shown")
            # Where the page floats its notices (centred, near the bottom) the first-run screen has only its
            # dark background: no text, whose strokes are light.
            self.assertLess(grey(notices, "maxima"), 100, f"a notice is shown in {notices}")
        finally:
            program.stop()

    def test_without_a_display_start_up_fails_with_101(self):
        env = dict(self.session.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = run(ZORV, env=env, check=False, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertIn("the Zorv shell failed to start: ", result.stderr)


if __name__ == "__main__":
    unittest.main()
