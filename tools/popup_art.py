#!/usr/bin/env python3
"""Draws the images only the rating popup uses: the large category buttons (sprites of four
48 x 48 frames), the five mark buttons with their hover and selected forms, and the four 7 x 7
corners of the main pane. The shapes, the canvas and the category pictograms are those of
tools/image_art.py, which draws the images the popup shares with the hover card.

    tools/popup_art.py [OUTDIR]          (default: res/images beside this folder)

The files are committed; run this again only to change the artwork.
"""
import os
import sys

from image_art import (BLUE, ORANGE, RED, YELLOW, GREEN, WINDOW, WINDOW_TOP, Canvas, circle, minus, mix,
                       pictogram, rect, rounded, segment, union, vertical)

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
GREY = (150, 156, 164)
LIGHT = (236, 240, 244)

CATEGORIES = ["shopping", "social", "news", "it", "corporate", "pornography", "weapons",
              "gambling", "drugs", "warez"]
SECOND_ROW = ("pornography", "weapons", "gambling", "drugs", "warez")

# The five marks from the worst (the leftmost button, "rating1") to the best: name, colour,
# width, and which side is rounded.
MARKS = [
    ("red", RED[1], 79, "left"),
    ("orange", ORANGE, 68, None),
    ("yellow", YELLOW[1], 68, None),
    ("limet", (150, 196, 40), 68, None),
    ("green", GREEN[1], 79, "right"),
]


def scaled(shape, scale, ox, oy):
    """shape, drawn for a 30 x 30 frame, scaled by scale and moved to (ox, oy)."""
    return lambda x, y: shape((x - ox) / scale, (y - oy) / scale)


def big_category(name):
    # Four frames, one under the other: normal (0), pressed (-48), hover (-96), selected (-144).
    accent = ORANGE if name in SECOND_ROW else BLUE
    frames = [
        (LIGHT, (214, 220, 226), (190, 198, 206), GREY),
        (mix(accent, WHITE, 0.75), mix(accent, WHITE, 0.6), mix(accent, WHITE, 0.3), accent),
        ((250, 252, 254), mix(accent, WHITE, 0.8), accent, accent),
        (mix(accent, WHITE, 0.2), accent, mix(accent, BLACK, 0.25), WHITE),
    ]
    shape, holes = pictogram(name)
    glyph = minus(shape, *holes)
    c = Canvas(48, 192)
    for i, (top, bottom, border, ink) in enumerate(frames):
        y = i * 48
        c.fill(rounded(2, y + 2, 46, y + 46, 8), border)
        c.fill(rounded(3.5, y + 3.5, 44.5, y + 44.5, 7), vertical(top, bottom, y + 2, y + 46))
        c.fill(scaled(glyph, 1.6, 0, y), ink)
        if i == 3:  # a tick in the corner says it is chosen
            c.fill(circle(38, y + 10, 7), WHITE)
            c.fill(union(segment(34.5, y + 10, 37, y + 12.5, 2),
                         segment(37, y + 12.5, 41.5, y + 7.5, 2)), mix(accent, BLACK, 0.25))
    return c


def mouth(cx, index):
    """From a frown (the worst mark) to a broad smile (the best)."""
    curve = (index - 2) / 2  # -1 .. 1
    if curve == 0:
        return segment(cx - 7, 25, cx + 7, 25, 2.2)
    # Points along a parabola, joined by short segments; its middle sinks for a smile.
    base = 25 - 2 * curve
    points = [(cx + t, base + curve * 4 * (1 - t * t / 49)) for t in range(-7, 8)]
    return union(*(segment(*a, *b, 2.2) for a, b in zip(points, points[1:])))


def mark_button(index, variant):
    name, colour, width, outer = MARKS[index]
    c = Canvas(width, 38)
    x0, x1, r = 1, width - 1, 8
    shape = rect(x0, 3, x1, 35)
    if outer == "left":
        shape = union(rounded(x0, 3, x1, 35, r), rect(x1 - r, 3, x1, 35))
    elif outer == "right":
        shape = union(rounded(x0, 3, x1, 35, r), rect(x0, 3, x0 + r, 35))
    light = mix(colour, WHITE, 0.5 if variant == "hover" else 0.3)
    dark = mix(colour, BLACK, 0.12)
    if variant == "plain":  # muted until pointed at or chosen
        light, dark = mix(light, (236, 238, 240), 0.6), mix(dark, (214, 218, 222), 0.6)
    c.fill(shape, vertical(light, dark, 3, 35))
    if variant == "selected":
        frame = minus(shape, rect(x0 + 2.5, 5.5, x1 - 2.5, 32.5))
        c.fill(frame, mix(colour, BLACK, 0.45))
    ink = mix(colour, BLACK, 0.55) if variant == "plain" else WHITE
    cx = width / 2 + (4 if outer == "left" else -4 if outer == "right" else 0)
    c.fill(union(circle(cx - 6, 14, 2), circle(cx + 6, 14, 2), mouth(cx, index)), ink)
    return c


def corner(where):
    # A white quarter disc of radius 7 in the given corner of a 7 x 7 square, on the window's
    # background as it is there: the pane's top sits 45 pixels down the window's shading, its
    # bottom where the shading has ended.
    c = Canvas(7, 7)
    cx = 7 if where[1] == "l" else 0
    cy = 7 if where[0] == "t" else 0
    c.fill(rect(0, 0, 7, 7), mix(WINDOW_TOP, WINDOW, 48 / 160) if where[0] == "t" else WINDOW)
    c.fill(circle(cx, cy, 7), WHITE)
    return c


def images():
    out = {}
    for name in CATEGORIES:
        out[f"{name}-big.png"] = big_category(name)
    for index, (name, _, _, _) in enumerate(MARKS):
        out[f"{name}.png"] = mark_button(index, "plain")
        out[f"{name}-hover.png"] = mark_button(index, "hover")
        out[f"{name}-selected.png"] = mark_button(index, "selected")
    for where in ("tl", "tr", "bl", "br"):
        out[f"corner-{where}.png"] = corner(where)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "res", "images")
    os.makedirs(out, exist_ok=True)
    for name, canvas in sorted(images().items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(canvas.png())


if __name__ == "__main__":
    main()
