#!/usr/bin/env python3
"""Checks the pictures of a settings capture run: every picture the log says
it rendered exists with the logged size and is not blank, the run covers the
four pages, and, given the Linux capture of the same panes, each picture has
the Linux picture's size and differs from it by at most the stated mean.

Usage: check_windows_settings_pictures.py <log> <folder> <lang> <theme> [<linux folder>]

With --compare <picture> <linux picture> [<most mean>] it checks one picture
(the island's still) against its Linux twin the same way: the same size, not
blank, and within the mean difference (the stated one unless given).
"""

import os
import re
import struct
import sys
import zlib

# Mean difference per colour channel (0-255) allowed against the Linux
# picture of the same pane: the fonts' rasteriser differs a little between
# the two builds, the layout must not (a moved or missing block of text
# costs far more than this over a whole picture).
MOST_MEAN_DIFFERENCE = 4.0
# A picture whose most common colour covers more than this share is blank.
MOST_SINGLE_COLOUR = 0.995
PAGES = ("today", "appearance", "recruit", "general")


def read_png(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlace is read")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        previous = line
        if channels == 3:
            line = bytearray(b for j in range(0, stride, 3) for b in (*line[j:j + 3], 255))
        rows.append(bytes(line))
    return width, height, rows


def blank(rows):
    counts = {}
    total = 0
    for row in rows[::4]:
        for j in range(0, len(row), 16):
            pixel = row[j:j + 4]
            counts[pixel] = counts.get(pixel, 0) + 1
            total += 1
    return max(counts.values()) > MOST_SINGLE_COLOUR * total


def mean_difference(a, b):
    total, count = 0, 0
    for ra, rb in zip(a, b):
        for j in range(0, len(ra), 4):
            total += abs(ra[j] - rb[j]) + abs(ra[j + 1] - rb[j + 1]) + abs(ra[j + 2] - rb[j + 2])
            count += 3
    return total / max(count, 1)


def compare(picture, reference, most=MOST_MEAN_DIFFERENCE):
    w, h, rows = read_png(picture)
    lw, lh, lrows = read_png(reference)
    if (w, h) != (lw, lh):
        print(f"{picture}: {w} x {h}, on Linux {lw} x {lh}", file=sys.stderr)
        return 1
    if blank(rows):
        print(f"{picture}: blank", file=sys.stderr)
        return 1
    difference = mean_difference(rows, lrows)
    print(f"{os.path.basename(picture)}: mean difference from Linux {difference:.2f}")
    if difference > most:
        print(f"{picture}: differs from the Linux picture by {difference:.2f} on average "
              f"(at most {most})", file=sys.stderr)
        return 1
    return 0


def main():
    if sys.argv[1:2] == ["--compare"]:
        return compare(sys.argv[2], sys.argv[3], *(float(m) for m in sys.argv[4:5]))
    log_path, folder, lang, theme = sys.argv[1:5]
    linux = sys.argv[5] if len(sys.argv) > 5 else None
    log = open(log_path, encoding="utf-8", errors="replace").read()
    problems = []
    if "capture: done" not in log:
        problems.append("the capture did not finish")
    rendered = re.findall(r"rendered (\S+) \((\d+) x (\d+)\)", log)
    names = set()
    for path, width, height in rendered:
        name = re.split(r"[\\/]", path)[-1]
        if not name.endswith(f"-{lang}-{theme}.png") and not name.endswith(f"-{lang}-{theme}-full.png"):
            continue
        names.add(name)
        full = os.path.join(folder, name)
        if not os.path.isfile(full):
            problems.append(f"{name}: logged but not written")
            continue
        w, h, rows = read_png(full)
        if (w, h) != (int(width), int(height)):
            problems.append(f"{name}: {w} x {h}, the log says {width} x {height}")
        if blank(rows):
            problems.append(f"{name}: blank")
        if linux:
            other = os.path.join(linux, name)
            if not os.path.isfile(other):
                problems.append(f"{name}: the Linux capture has no such picture")
                continue
            lw, lh, lrows = read_png(other)
            if name.startswith("general") and name.endswith("-full.png") and lw == w and lh < h:
                # The credits list the libraries each build ships: the
                # Windows list is the longer one. The page above it is
                # compared.
                h, rows = lh, rows[:lh]
            if (lw, lh) != (w, h):
                problems.append(f"{name}: {w} x {h}, on Linux {lw} x {lh}")
                continue
            difference = mean_difference(rows, lrows)
            print(f"{name}: mean difference from Linux {difference:.2f}")
            if difference > MOST_MEAN_DIFFERENCE:
                problems.append(f"{name}: differs from the Linux picture by {difference:.2f} "
                                f"on average (at most {MOST_MEAN_DIFFERENCE})")
    for page in PAGES:
        if not any(n.startswith(page) for n in names):
            problems.append(f"no picture of the page {page}")
    print(f"{len(names)} pictures of {lang} {theme} checked")
    for p in problems:
        print("check_windows_settings:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
