#!/usr/bin/env python3
"""Checks that the pictures Oskel.exe draws for the settings window show on
its pages: each named pane's window picture, captured beside the island,
differs from the same pane captured by a copy without the island (whose
character places and board tiles keep their fallback) over at least a
character's worth of pixels.

Usage: check_windows_settings_island_pictures.py <beside folder> <without folder> <pane>...
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_windows_settings_pictures import read_png  # noqa: E402

# A pixel counts as changed when a colour channel moved by more than this
# (the two runs draw the same text the same way: only the pictures differ).
CHANNEL_STEP = 24
# The least number of changed pixels: a single character drawn at the
# smallest size the pages use (about 48 × 48) covers well over this.
LEAST_CHANGED = 600


def changed_pixels(a, b):
    """The pixels of two RGBA pictures of one size whose colour differs."""
    count = 0
    for i in range(0, min(len(a), len(b)), 4):
        if (abs(a[i] - b[i]) > CHANNEL_STEP or abs(a[i + 1] - b[i + 1]) > CHANNEL_STEP
                or abs(a[i + 2] - b[i + 2]) > CHANNEL_STEP):
            count += 1
    return count


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    beside, without, panes = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = False
    for pane in panes:
        name = f"{pane}-en-light.png"
        try:
            w1, h1, rows1 = read_png(os.path.join(beside, name))
            w2, h2, rows2 = read_png(os.path.join(without, name))
        except (OSError, ValueError) as error:
            print(f"{name}: {error}", file=sys.stderr)
            failed = True
            continue
        if (w1, h1) != (w2, h2):
            print(f"{name}: {w1}x{h1} beside the island, {w2}x{h2} without it", file=sys.stderr)
            failed = True
            continue
        changed = changed_pixels(rows1, rows2)
        print(f"{name}: {changed} pixels differ from the picture without the island")
        if changed < LEAST_CHANGED:
            print(f"{name}: fewer than {LEAST_CHANGED} pixels: the island's pictures are missing",
                  file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
