#!/usr/bin/env python3
"""The real program at the window's default size, run as a user of its own: the page starts right under the
menu bar and fills the rest of the window, at the viewport the page's layout tests take; and with the vault
unlocked by typing, the new item's editor (Ctrl+N) shows its Create button whole inside the window, above the
status bar. The screenshot is kept in the build directory as window-editor.png."""

import json
import os
import shutil
import subprocess
import unittest

from desktop_harness import (BUILD_DIR, PASSWORD, OtherUser, Session, client_geometry, screenshot, wait_until,
                             window_geometry)
from test_process_hardening import Running, key

FRONTEND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "frontend")
with open(os.path.join(FRONTEND, "tests", "browser", "window-viewport.json")) as f:
    VIEWPORT = json.load(f)
# The default theme's page background and accent (the filled buttons), and the status bar's height.
PAGE_BACKGROUND = (5, 7, 6)
ACCENT = (56, 239, 125)
STATUS_BAR = 28


def pixels(path, crop):
    """The rows of (r, g, b) of the crop "WxH+X+Y" of a screenshot."""
    width, height = (int(v) for v in crop.split("+")[0].split("x"))
    data = subprocess.run(["convert", path, "-crop", crop, "+repage", "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    return [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def near(colour, target, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


class RealWindowLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = OtherUser()
        cls.session = Session(cls.user)
        cls.session.start_wm()
        cls.session.make_vault(path=os.path.join(cls.session.data_dir, "vault.zorv"))
        cls.running = Running(cls.session)

    @classmethod
    def tearDownClass(cls):
        cls.running.program.stop()
        cls.session.close()
        cls.user.close()

    def client(self):
        """(x, y) of the window's own top left corner on the screen, under the frame's title bar."""
        return client_geometry(self.running.env, self.running.wid)[:2]

    def test_1_the_page_fills_the_window_under_its_menu_bar(self):
        window = VIEWPORT["window"]
        self.assertEqual(window_geometry(self.running.env, self.running.wid)[2:], (window["width"], window["height"]))
        x, y = self.client()
        shot = os.path.join(self.session.tmp.name, "lock.png")

        def page_top():
            """Down the window's right edge, where neither a menu's title nor the page's panel is: the menu
            bar, then the lock screen's own background from the page's first row on (None before it is drawn)."""
            screenshot(self.running.env, shot)
            column = [row[0] for row in pixels(shot, f"1x{window['height']}+{x + window['width'] - 4}+{y}")]
            return next((i for i, colour in enumerate(column) if near(colour, PAGE_BACKGROUND, 12)), None)

        top = wait_until(page_top, 60, "the page under the menu bar", step=0.5)
        self.assertEqual(window["height"] - top, VIEWPORT["page"]["height"])

    def test_2_the_new_item_editor_shows_its_create_button(self):
        r = self.running
        r.unlock_by_typing(PASSWORD)
        width, height = VIEWPORT["window"]["width"], VIEWPORT["window"]["height"]
        # The editor's column in the window: right of the item list, from under the command bar (and its
        # "+ New item") down to the status bar.
        left, top, bottom = 620, 120, height - STATUS_BAR
        shot = os.path.join(self.session.tmp.name, "editor.png")

        def filled_rows():
            """The longest run of rows of the column, in window rows, that an accent-filled button crosses."""
            x, y = self.client()
            screenshot(r.env, shot)
            rows = pixels(shot, f"{width - left}x{bottom - top}+{x + left}+{y + top}")
            runs, run_ = [], []
            for i, row in enumerate(rows):
                # A focused field's corner marks are accent too, but only a few pixels of a row.
                if sum(near(colour, ACCENT) for colour in row) >= 60:
                    run_.append(top + i)
                elif run_:
                    runs.append(run_)
                    run_ = []
            if run_:
                runs.append(run_)
            return max(runs, key=len, default=[])

        for _attempt in range(3):
            r.focus()
            key(r.env, "ctrl+n")
            try:
                wait_until(lambda: len(filled_rows()) >= 20, 15, "the editor's Create button", step=0.5)
                break
            except AssertionError:
                continue
        button = filled_rows()
        shutil.copy(shot, os.path.join(BUILD_DIR, "window-editor.png"))
        # The whole button (its padding above and below the text) inside the window, above the status bar.
        self.assertGreaterEqual(len(button), 28, button)
        self.assertLess(button[-1], bottom - 1, button)


if __name__ == "__main__":
    unittest.main()
