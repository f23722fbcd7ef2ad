#!/usr/bin/env python3
"""The real program under a virtual X server with fresh XDG directories: one window titled "Zorv" of
1100 x 720 that shows something (a screenshot is not blank); without a display it ends with status 101
and says why; a second start while it runs ends with status 1 and leaves the first one running."""

import os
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

    def test_without_a_display_start_up_fails_with_101(self):
        env = dict(self.session.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = run(ZORV, env=env, check=False, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertIn("the Zorv shell failed to start: ", result.stderr)


if __name__ == "__main__":
    unittest.main()
