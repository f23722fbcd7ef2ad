#!/usr/bin/env python3
"""Exec to first paint of the real window program, started without `Malloc` (it starts itself again to set
it) and with `Malloc=1` (as its desktop entry and scripts/run.sh start it). A measurement, not a test: run it
under a virtual X server and a private bus, from the repository's root, on a quiet machine:

    ZORV_BUILD_DIR=build xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \\
        python3 apps/desktop/tests/desktop/first_paint.py [ROUNDS]

Each round starts the program once each way, in turn (which goes first alternates), each time in a fresh
session (folders, window manager, a vault at the default place). The time runs from just before the exec to
the first grab of the window's page area (below the menu bar) that holds more than two colours; the window is
grabbed through the X library (XGetImage) in a loop, a hundredth of a second apart.

Then the start alone, which a loaded machine's spread of first paints can hide: the program without a display,
from its exec to its end when the toolkit finds no display to open (everything before `main` and the
toolkit's start), twenty times each way in turn."""

import ctypes
import os
import statistics
import subprocess
import sys
import time

from desktop_harness import MENU_BAR, ZORV, Program, Session, main_windows

STEP = 0.01


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the ones read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint32)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("rest", ctypes.c_byte * 256)]


X11 = ctypes.CDLL("libX11.so.6")
X11.XOpenDisplay.restype = ctypes.c_void_p
X11.XOpenDisplay.argtypes = [ctypes.c_char_p]
X11.XGetImage.restype = ctypes.POINTER(XImage)
X11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
X11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
X11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


def painted(display, wid):
    """Whether the window's page area holds more than two colours."""
    attrs = XWindowAttributes()
    if not X11.XGetWindowAttributes(display, wid, ctypes.byref(attrs)) or attrs.height <= MENU_BAR:
        return False
    image = X11.XGetImage(display, wid, 0, MENU_BAR, attrs.width, attrs.height - MENU_BAR, ALL_PLANES, ZPIXMAP)
    if not image:
        return False
    try:
        img = image.contents
        if img.bits_per_pixel != 32:
            raise SystemExit(f"a grab of {img.bits_per_pixel} bits per pixel; run on a 24-bit screen")
        stride = img.bytes_per_line // 4
        colours = set()
        for row in range(0, img.height, 4):
            line = img.data[row * stride:row * stride + img.width]
            colours.update(p & 0xFFFFFF for p in line)
            if len(colours) > 2:
                return True
        return False
    finally:
        X11.XDestroyImage(image)


def first_paint(with_malloc):
    session = Session()
    try:
        session.start_wm()
        session.make_vault(path=os.path.join(session.data_dir, "vault.zorv"))
        env = {"Malloc": "1"} if with_malloc else {}
        if not with_malloc:
            session.env.pop("Malloc", None)
        display = X11.XOpenDisplay(None)
        start = time.monotonic()
        program = Program(session, real=True, env=env)
        try:
            deadline = start + 120
            wid = None
            while time.monotonic() < deadline:
                if wid is None:
                    windows = main_windows(program.env)
                    wid = int(windows[0]) if windows else None
                if wid is not None and painted(display, wid):
                    return time.monotonic() - start
                time.sleep(STEP)
            raise SystemExit("no paint within two minutes")
        finally:
            program.stop()
    finally:
        session.close()


def start_alone(with_malloc):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "Malloc")}
    if with_malloc:
        env["Malloc"] = "1"
    start = time.monotonic()
    subprocess.run([ZORV], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.monotonic() - start


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    times = {"without Malloc (starts again)": [], "with Malloc=1 (desktop entry)": []}
    names = list(times)
    # One start each way first, unmeasured: the first start of a machine reads the libraries from disk.
    first_paint(False)
    first_paint(True)
    for i in range(rounds):
        order = (False, True) if i % 2 == 0 else (True, False)
        for with_malloc in order:
            took = first_paint(with_malloc)
            times[names[1] if with_malloc else names[0]].append(took)
            print(f"round {i + 1}: {names[1] if with_malloc else names[0]}: {took:.2f} s", flush=True)
    for name, values in times.items():
        print(f"{name}: median {statistics.median(values):.2f} s, "
              f"from {min(values):.2f} to {max(values):.2f} s over {len(values)} starts")
    slower = sum(a > b for a, b in zip(times[names[0]], times[names[1]]))
    print(f"the start again slower in {slower} of {rounds} rounds")
    alone = {False: [], True: []}
    for i in range(20):
        for with_malloc in ((False, True) if i % 2 == 0 else (True, False)):
            alone[with_malloc].append(start_alone(with_malloc))
    for with_malloc, name in ((False, names[0]), (True, names[1])):
        values = alone[with_malloc]
        print(f"start alone, {name}: median {statistics.median(values) * 1000:.0f} ms, "
              f"from {min(values) * 1000:.0f} to {max(values) * 1000:.0f} ms")


if __name__ == "__main__":
    main()
