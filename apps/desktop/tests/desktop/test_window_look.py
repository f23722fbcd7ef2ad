#!/usr/bin/env python3
"""The window's own widgets as the page's theme has them, seen in screenshots of the fixture program: after
`set_window_theme` dark the menu bar, its menus and a <select> pop-up of the page are dark, and light again
after light; the submenu icons take the colour of the menu's text (on a dark menu they are light, where the
labels are); "Reset window layout" (`reset_chrome_prefs`) brings a maximized window back to 1100 x 720. The
page's viewport in the window at that size is the one the page's layout tests take."""

import json
import os
import shutil
import subprocess
import unittest

from desktop_harness import PASSWORD, Program, Session, client_geometry, run, screenshot, wait_until, window_geometry

LIGHT = 150  # a grey level above which a pixel is text (or an icon) on a dark menu
FRONTEND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "frontend")
with open(os.path.join(FRONTEND, "tests", "browser", "window-viewport.json")) as f:
    VIEWPORT = json.load(f)


def key(env, *keys):
    run("xdotool", "key", "--delay", "80", *keys, env=env)


def grey(path, crop):
    """(width, height, one byte a pixel) of the crop "WxH+X+Y" of a screenshot, in grey levels."""
    data = subprocess.run(["convert", path, "-crop", crop, "+repage", "-colorspace", "Gray", "-depth", "8", "pgm:-"],
                          check=True, capture_output=True).stdout
    magic, width, height, maxval, pixels = data.split(maxsplit=4)
    assert magic == b"P5" and maxval == b"255"
    return int(width), int(height), pixels


def mean(pixels):
    return sum(pixels) / len(pixels)


class WindowLook(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.session.start_wm()
        vault, _ = cls.session.make_vault()
        cls.program = Program(cls.session, env={"ZORV_VAULT": vault})
        cls.env = cls.program.env
        cls.program.wait_for(lambda r: r.get("kind") == "ready", 30, "the fixture page")
        # Unlocked, so that the File menu's items are all enabled and drawn in the text's own colour.
        assert cls.program.type_command("open_vault", {"password": PASSWORD})["ok"]

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.session.close()

    def shot(self, name):
        path = screenshot(self.env, os.path.join(self.session.tmp.name, name))
        shutil.copy(path, os.path.join(os.environ["ZORV_BUILD_DIR"], "window-" + name))
        return path

    def popups(self):
        """The geometry ("WxH+X+Y") of each pop-up on screen: viewable windows straight on the root that no
        window manager frames, as menus and <select> lists are."""
        out = []
        for line in run("xwininfo", "-root", "-children", env=self.env).stdout.splitlines():
            parts = line.split()
            if not parts or not parts[0].startswith("0x") or '("zorv" "zorv")' not in line:
                continue
            info = run("xwininfo", "-id", parts[0], env=self.env).stdout
            if "Map State: IsViewable" in info and "Override Redirect State: yes" in info:
                out.append(next(p for p in parts if "x" in p and "+" in p and not p.startswith("0x")))
        return out

    def open_file_menu(self):
        self.program.focus()
        key(self.env, "F10", "Right")
        return wait_until(self.popups, 10, "the File menu")[0]

    def close_popups(self):
        key(self.env, "Escape", "Escape")
        wait_until(lambda: not self.popups(), 10, "the pop-ups closed")

    def set_theme(self, dark):
        """The window's theme set, once its menu bar has been drawn again in it (the answer comes before the
        bar is redrawn)."""
        self.assertEqual(self.program.type_command("set_window_theme", {"dark": dark}), {"ok": True, "value": None})
        x, y, width, _ = client_geometry(self.env, self.program.window()[0])
        shot = os.path.join(self.session.tmp.name, "theme.png")

        def bar_redrawn():
            level = mean(grey(screenshot(self.env, shot), f"{width}x20+{x}+{y}")[2])
            return level < 90 if dark else level > 170
        wait_until(bar_redrawn, 10, "the menu bar in the new theme")

    def test_0_the_page_takes_the_window_less_its_menu_bar(self):
        window, page = VIEWPORT["window"], VIEWPORT["page"]
        self.assertEqual(window_geometry(self.env, self.program.window()[0])[2:], (window["width"], window["height"]))
        # The page reports its viewport once loaded and again on every resize: the last report is the size now.
        sizes = [(r["width"], r["height"]) for r in self.program.records() if r.get("kind") == "viewport"]
        self.assertEqual(sizes[-1], (page["width"], page["height"]))

    def test_1_menus_and_select_lists_follow_the_page_theme(self):
        for dark in (True, False):
            with self.subTest(dark=dark):
                self.set_theme(dark)
                look = "dark" if dark else "light"
                x, y, width, _ = client_geometry(self.env, self.program.window()[0])
                menu = self.open_file_menu()
                path = self.shot(f"menu-{look}.png")
                bar = mean(grey(path, f"{width}x20+{x}+{y}")[2])
                popup = mean(grey(path, menu)[2])
                self.close_popups()
                # A <select> of the page: Tab from the command line reaches it, Space opens its list.
                self.program.focus()
                key(self.env, "Tab", "space")
                listing = wait_until(self.popups, 10, "the select list")[0]
                select = mean(grey(self.shot(f"select-{look}.png"), listing)[2])
                self.close_popups()
                # Back to the command line, where the next command is typed.
                key(self.env, "shift+Tab")
                for name, level in (("menu bar", bar), ("menu", popup), ("select list", select)):
                    if dark:
                        self.assertLess(level, 90, name)
                    else:
                        self.assertGreater(level, 170, name)

    def test_2_submenu_icons_take_the_colour_of_the_text(self):
        self.set_theme(True)
        menu = self.open_file_menu()
        path = self.shot("menu-icons-dark.png")
        self.close_popups()
        width, height, pixels = grey(path, menu)
        lit = [[x for x in range(width) if pixels[y * width + x] > LIGHT] for y in range(height)]
        # Each entry's band of lit rows (its label, and beside Import its icon): where its drawing starts.
        starts, band = [], []
        for row in lit + [[]]:
            if row:
                band.append(min(row))
            elif band:
                starts.append(min(band))
                band = []
        self.assertEqual(len(starts), 4, starts)  # New Item…, Import, Export Vault Backup…, Reveal Vault
        # A dark icon would leave Import's band starting at its label, 22 pixels further in.
        self.assertLessEqual(max(starts) - min(starts), 4, starts)

    def test_3_reset_unmaximizes_to_the_default_size(self):
        wid = self.program.focus()
        # Window › Zoom: F10 opens the first menu, Left twice reaches Window, Down twice Zoom.
        key(self.env, "F10", "Left", "Left", "Down", "Down", "Return")
        state = lambda: run("xprop", "-id", wid, "_NET_WM_STATE", env=self.env).stdout  # noqa: E731
        wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in state(), 10, "the maximized window")
        self.assertTrue(self.program.type_command("reset_chrome_prefs")["ok"])
        wait_until(lambda: "MAXIMIZED" not in state(), 10, "the window no longer maximized")
        wait_until(lambda: window_geometry(self.env, wid)[2:] == (1100, 720), 10, "1100 x 720")


if __name__ == "__main__":
    unittest.main()
