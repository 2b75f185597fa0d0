#!/usr/bin/env python3
"""Draws the ten toolbar button images: a three-bar meter, grey and empty for no rating, or
green, yellow or red with one to three bars filled for the confidence.

    tools/meter_art.py [OUTDIR]          (default: res/bitmaps beside this folder)

Writes 221.bmp to 230.bmp, 22 x 22 pixels, 24 bits, white (the transparent colour) around the
meter. The files are committed; run this again only to change the artwork.
"""
import os
import struct
import sys

SIZE = 22
WHITE = (255, 255, 255)

# Each bar: its left column, and its top row; all bars are 6 wide and stand on row 20.
BARS = [(1, 13), (8, 8), (15, 3)]
BAR_WIDTH = 6
BOTTOM = 20

# Fill (top and bottom of a vertical gradient) and outline of a filled bar.
COLOURS = {
    "green": ((122, 214, 104), (46, 150, 46), (24, 96, 28)),
    "yellow": ((255, 230, 110), (236, 180, 16), (150, 108, 0)),
    "red": ((246, 110, 96), (204, 40, 32), (124, 16, 16)),
}
EMPTY = ((236, 236, 236), (214, 214, 214), (150, 150, 150))

# Resource number of each (colour, bars filled); 224 is the grey meter.
IMAGES = {
    ("green", 1): 221, ("green", 2): 222, ("green", 3): 223,
    ("grey", 0): 224,
    ("yellow", 1): 225, ("yellow", 2): 226, ("yellow", 3): 227,
    ("red", 1): 228, ("red", 2): 229, ("red", 3): 230,
}


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def draw(colour, filled):
    pixels = [[WHITE] * SIZE for _ in range(SIZE)]
    for index, (left, top) in enumerate(BARS):
        top_fill, bottom_fill, outline = COLOURS[colour] if index < filled else EMPTY
        for y in range(top, BOTTOM + 1):
            for x in range(left, left + BAR_WIDTH):
                edge = x in (left, left + BAR_WIDTH - 1) or y in (top, BOTTOM)
                if edge:
                    pixels[y][x] = outline
                else:
                    t = (y - top) / max(1, BOTTOM - top)
                    pixels[y][x] = mix(top_fill, bottom_fill, t)
        # A highlight down the left inside edge gives the bar some body.
        if index < filled:
            for y in range(top + 1, BOTTOM):
                pixels[y][left + 1] = mix(pixels[y][left + 1], WHITE, 0.35)
    # A base line under the meter, so that even the empty one reads as a meter.
    base = EMPTY[2] if filled == 0 else COLOURS[colour][2]
    for x in range(BARS[0][0], BARS[-1][0] + BAR_WIDTH):
        pixels[BOTTOM + 1][x] = base
    return pixels


def bmp(pixels):
    stride = (SIZE * 3 + 3) & ~3
    rows = b""
    for row in reversed(pixels):  # bottom-up
        line = b"".join(bytes((b, g, r)) for r, g, b in row)
        rows += line + b"\0" * (stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(rows), 0, 0, 54)
    return file_header + header + rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "res", "bitmaps")
    os.makedirs(out, exist_ok=True)
    for (colour, filled), number in sorted(IMAGES.items(), key=lambda item: item[1]):
        with open(os.path.join(out, f"{number}.bmp"), "wb") as f:
            f.write(bmp(draw("green" if colour == "grey" else colour, filled)))


if __name__ == "__main__":
    main()
