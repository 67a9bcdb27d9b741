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

import concurrent.futures
import operator
import os
import re
import struct
import subprocess
import sys

# Mean difference per colour channel (0-255) allowed against the Linux
# picture of the same pane: the fonts' rasteriser differs a little between
# the two builds, the layout must not (a moved or missing block of text
# costs far more than this over a whole picture).
MOST_MEAN_DIFFERENCE = 4.0
# A picture whose most common colour covers more than this share is blank.
MOST_SINGLE_COLOUR = 0.995
PAGES = ("today", "appearance", "recruit", "general")


def read_png(path):
    """(width, height, RGBA bytes row after row) of an 8-bit RGB or RGBA PNG.
    ffmpeg undoes the rows' filters: in Python that took seconds a picture."""
    with open(path, "rb") as f:
        data = f.read(33)
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlace is read")
    pixels = subprocess.run(
        ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
        check=True, stdout=subprocess.PIPE).stdout
    if len(pixels) != width * height * 4:
        raise ValueError(f"{path}: {len(pixels)} bytes decoded for {width} x {height}")
    return width, height, pixels


def blank(pixels, width, height):
    stride = width * 4
    counts = {}
    total = 0
    for at in range(0, height, 4):
        row = pixels[at * stride:(at + 1) * stride]
        for j in range(0, stride, 16):
            pixel = row[j:j + 4]
            counts[pixel] = counts.get(pixel, 0) + 1
            total += 1
    return max(counts.values()) > MOST_SINGLE_COLOUR * total


def mean_difference(a, b):
    """Mean difference of the red, green and blue bytes of two RGBA pictures
    of one size: every byte's, less the alpha bytes'."""
    every = sum(map(abs, map(operator.sub, a, b)))
    alpha = sum(map(abs, map(operator.sub, a[3::4], b[3::4])))
    return (every - alpha) / max(len(a) // 4 * 3, 1)


def check(name, folder, linux, width, height):
    """The problems of one picture, and the line saying its difference."""
    problems, said = [], None
    full = os.path.join(folder, name)
    if not os.path.isfile(full):
        return [f"{name}: logged but not written"], None
    w, h, pixels = read_png(full)
    if (w, h) != (width, height):
        problems.append(f"{name}: {w} x {h}, the log says {width} x {height}")
    if blank(pixels, w, h):
        problems.append(f"{name}: blank")
    if linux:
        other = os.path.join(linux, name)
        if not os.path.isfile(other):
            return problems + [f"{name}: the Linux capture has no such picture"], None
        lw, lh, lpixels = read_png(other)
        if name.startswith("general") and name.endswith("-full.png") and lw == w and lh < h:
            # The credits list the libraries each build ships: the
            # Windows list is the longer one. The page above it is
            # compared.
            h, pixels = lh, pixels[:lh * w * 4]
        if (lw, lh) != (w, h):
            return problems + [f"{name}: {w} x {h}, on Linux {lw} x {lh}"], None
        difference = mean_difference(pixels, lpixels)
        said = f"{name}: mean difference from Linux {difference:.2f}"
        if difference > MOST_MEAN_DIFFERENCE:
            problems.append(f"{name}: differs from the Linux picture by {difference:.2f} "
                            f"on average (at most {MOST_MEAN_DIFFERENCE})")
    return problems, said


def compare(picture, reference, most=MOST_MEAN_DIFFERENCE):
    w, h, rows = read_png(picture)
    lw, lh, lrows = read_png(reference)
    if (w, h) != (lw, lh):
        print(f"{picture}: {w} x {h}, on Linux {lw} x {lh}", file=sys.stderr)
        return 1
    if blank(rows, w, h):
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
    pictures = {}
    for path, width, height in rendered:
        name = re.split(r"[\\/]", path)[-1]
        if name.endswith(f"-{lang}-{theme}.png") or name.endswith(f"-{lang}-{theme}-full.png"):
            pictures[(name, int(width), int(height))] = True
    names = {name for name, _, _ in pictures}
    # The pictures are checked side by side, each in a process of its own.
    with concurrent.futures.ProcessPoolExecutor(min(4, os.cpu_count() or 1)) as pool:
        results = [pool.submit(check, name, folder, linux, w, h) for name, w, h in pictures]
        for result in results:
            found, said = result.result()
            if said:
                print(said)
            problems += found
    for page in PAGES:
        if not any(n.startswith(page) for n in names):
            problems.append(f"no picture of the page {page}")
    print(f"{len(names)} pictures of {lang} {theme} checked")
    for p in problems:
        print("check_windows_settings:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
