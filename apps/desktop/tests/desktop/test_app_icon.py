#!/usr/bin/env python3
"""The application icon as the window manager and a status-bar host see it. Where the icon theme has
"wemblo.zorv.desktop" (a stand-in icon of one colour, put where a per-user install puts it) the window's
_NET_WM_ICON is the theme's icon and the status item names it in IconName; where it does not, the window
shows the PNGs compiled into the program, the item's IconName is empty and its IconPixmap carries them.
Both runs see the system's data directories without any installed Zorv icon. The window's WM_CLASS is
the desktop entry's StartupWMClass."""

import os
import struct
import unittest

from desktop_harness import (BUILD_DIR, BUNDLE_ID, Program, Session, png_argb, run, share_without_our_icon,
                             start_sni_watcher, status_item_property, window_icons, write_png)

RENDERED = os.path.join(BUILD_DIR, "apps", "desktop", "data", "icons", "hicolor")
MARKER = 0xFFFF00FF  # opaque magenta


def rendered(size):
    return png_argb(os.path.join(RENDERED, f"{size}x{size}", "apps", f"{BUNDLE_ID}.png"))


def argb_of(pixmap_bytes):
    """A status-item pixmap (ARGB32 in network byte order) as 32-bit numbers."""
    return list(struct.unpack(f">{len(pixmap_bytes) // 4}I", pixmap_bytes))


class AppIcon(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.session.start_wm()
        self.watcher = start_sni_watcher(self.session.env)
        self.env = {"XDG_DATA_DIRS": share_without_our_icon(self.session.tmp.name)}

    def tearDown(self):
        self.watcher.terminate()
        self.watcher.wait(timeout=10)
        self.watcher.stdout.close()
        self.session.close()

    def start(self):
        program = Program(self.session, real=True, env=self.env)
        self.addCleanup(program.stop)
        service = self.watcher.stdout.readline().strip()
        return program, program.window()[0], service

    def test_not_installed_the_embedded_icon(self):
        program, wid, service = self.start()
        self.assertEqual(run("xprop", "-id", wid, "WM_CLASS", env=program.env).stdout.split("=")[1].strip(),
                         '"zorv", "zorv"')
        icons = window_icons(program.env, wid)
        self.assertEqual(sorted(icons), [16, 22, 24, 32, 48, 64, 128, 256])
        for size in (16, 48, 256):
            self.assertEqual(icons[size], rendered(size), f"the {size} px window icon")

        self.assertEqual(status_item_property(service, "IconName"), "")
        pixmaps = status_item_property(service, "IconPixmap")
        self.assertEqual([(w, h) for w, h, _ in pixmaps], [(s, s) for s in (16, 22, 24, 32, 48, 64)])
        for w, _, data in pixmaps:
            self.assertEqual(argb_of(data), rendered(w), f"the {w} px item pixmap")
        # The lock state rides on the icon: the closed frame while locked.
        overlay = status_item_property(service, "OverlayIconPixmap")
        self.assertEqual([(w, h) for w, h, _ in overlay], [(22, 22)])

    def test_installed_the_theme_icon_by_name(self):
        theme = os.path.join(self.session.env["XDG_DATA_HOME"], "icons", "hicolor")
        write_png(os.path.join(theme, "48x48", "apps", f"{BUNDLE_ID}.png"), 48, MARKER)
        program, wid, service = self.start()
        icons = window_icons(program.env, wid)
        self.assertEqual(sorted(icons), [16, 22, 24, 32, 48, 64, 128, 256])
        for size, pixels in icons.items():
            self.assertEqual(set(pixels), {MARKER}, f"the {size} px window icon is the theme's")
        self.assertEqual(status_item_property(service, "IconName"), BUNDLE_ID)
        # The embedded sizes stay in the pixmap for a host that cannot find the name.
        self.assertEqual(len(status_item_property(service, "IconPixmap")), 6)


if __name__ == "__main__":
    unittest.main()
