#!/usr/bin/env python3
"""Moves the top-level X window of the given title to x, y (its frame's
corner as the window manager places it), as a user's drag would: through
the window manager, which Wine then reports to the program.

Usage: move_x_window.py <title> <x> <y>"""

import ctypes
import ctypes.util
import subprocess
import sys


def window_id(title):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        parts = line.strip().split(" ", 1)
        if len(parts) == 2 and parts[0].startswith("0x") and parts[1].startswith(f'"{title}"'):
            return int(parts[0], 16)
    return None


def main():
    title, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    wid = window_id(title)
    if wid is None:
        print(f"move_x_window: no window titled {title}", file=sys.stderr)
        return 1
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        print("move_x_window: no X display", file=sys.stderr)
        return 1
    x11.XMoveWindow(display, wid, x, y)
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
