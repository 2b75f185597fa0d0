#!/usr/bin/env python3
"""Draws the rating popup's images: the window background, the logo, the close button, the big
three-bar meters, the small and large category icons, the five mark buttons, the button face and
the four corners of the main pane.

    tools/popup_art.py [OUTDIR]          (default: res/images beside this folder)

Writes PNG files (RGBA, 8 bits a channel). Every shape is drawn with 4 x 4 samples a pixel, so
edges are smooth. The files are committed; run this again only to change the artwork.
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4

# The popup's palette.
NAVY = (28, 44, 66)
NAVY_DARK = (16, 26, 40)
SLATE = (182, 190, 199)  # the left pane's text colour
WHITE = (255, 255, 255)
ACCENT = (34, 128, 204)
GREY = (150, 156, 164)
LIGHT = (232, 236, 240)

METER = {
    "green": ((122, 214, 104), (46, 150, 46), (24, 96, 28)),
    "yellow": ((255, 230, 110), (236, 180, 16), (150, 108, 0)),
    "red": ((246, 110, 96), (204, 40, 32), (124, 16, 16)),
}
METER_EMPTY = ((86, 100, 118), (64, 78, 96), (120, 134, 150))


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


class Canvas:
    def __init__(self, width, height, fill=None):
        self.w, self.h = width, height
        base = (0, 0, 0, 0) if fill is None else tuple(fill) + (255,)
        self.px = [[list(base) for _ in range(width)] for _ in range(height)]

    def paint(self, inside, colour, alpha=1.0, box=None):
        """Composites colour (an RGB triple, or a function of (x, y) giving one) over every
        pixel by the share of its samples for which inside(x, y) holds."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        n = SAMPLES * SAMPLES
        for py in range(y0, y1):
            for px in range(x0, x1):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                            hits += 1
                if not hits:
                    continue
                a = alpha * hits / n
                c = colour(px + 0.5, py + 0.5) if callable(colour) else colour
                dst = self.px[py][px]
                da = dst[3] / 255
                oa = a + da * (1 - a)
                for i in range(3):
                    dst[i] = round((c[i] * a + dst[i] * da * (1 - a)) / oa) if oa else 0
                dst[3] = round(oa * 255)

    def png(self):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# Shapes: functions of a sample point.
def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy or 1e-9
    def inside(x, y):
        t = min(1, max(0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= (width / 2) ** 2
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def arc(cx, cy, r, width, start, end):
    """A ring's part between the angles start and end (degrees, 0 to the right, clockwise)."""
    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if not (r - width / 2) ** 2 <= d2 <= (r + width / 2) ** 2:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return (a - start) % 360 <= (end - start) % 360
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, *holes):
    return lambda x, y: shape(x, y) and not any(h(x, y) for h in holes)


def vertical(top, bottom, y0, y1):
    return lambda x, y: mix(top, bottom, min(1, max(0, (y - y0) / max(1, y1 - y0))))


# Category pictograms, drawn in a unit square (0..1) scaled to the icon.
def glyph(name, s, ox, oy):
    def P(x, y):
        return ox + x * s, oy + y * s
    def R(v):
        return v * s
    if name == "shopping":  # a bag with a handle
        return union(rounded(*P(0.2, 0.38), *P(0.8, 0.86), R(0.06)),
                     arc(*P(0.5, 0.38), R(0.17), R(0.08), 180, 360))
    if name == "social":  # two people
        return union(circle(*P(0.36, 0.34), R(0.12)), circle(*P(0.66, 0.38), R(0.1)),
                     minus(circle(*P(0.36, 0.8), R(0.24)), rect(*P(0, 0.8), *P(1, 1))),
                     minus(circle(*P(0.68, 0.8), R(0.19)), rect(*P(0, 0.8), *P(1, 1)),
                           circle(*P(0.36, 0.8), R(0.28))))
    if name == "news":  # a page with lines
        lines = [rect(*P(0.3, y), *P(0.7, y + 0.06)) for y in (0.42, 0.54, 0.66)]
        return union(minus(rounded(*P(0.2, 0.16), *P(0.8, 0.84), R(0.05)),
                           rounded(*P(0.26, 0.22), *P(0.74, 0.78), R(0.02))),
                     rect(*P(0.3, 0.28), *P(0.7, 0.36)), *lines)
    if name == "it":  # a screen on a stand
        return union(minus(rounded(*P(0.14, 0.2), *P(0.86, 0.66), R(0.05)),
                           rect(*P(0.2, 0.26), *P(0.8, 0.6))),
                     rect(*P(0.45, 0.66), *P(0.55, 0.76)), rounded(*P(0.3, 0.76), *P(0.7, 0.82), R(0.03)))
    if name == "corporate":  # an office block
        windows = [rect(*P(x, y), *P(x + 0.08, y + 0.08))
                   for x in (0.34, 0.58) for y in (0.26, 0.42, 0.58)]
        return union(minus(rect(*P(0.26, 0.14), *P(0.74, 0.86)), *windows),
                     rect(*P(0.14, 0.8), *P(0.86, 0.86)))
    if name == "pornography":  # a heart
        def heart(x, y):
            u, v = (x - ox) / s - 0.5, 0.5 - (y - oy) / s
            u, v = u * 2.6, v * 2.6 + 0.15
            return (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0
        return heart
    if name == "weapons":  # a crosshair
        return union(ring(*P(0.5, 0.5), R(0.32), R(0.08)), circle(*P(0.5, 0.5), R(0.06)),
                     rect(*P(0.47, 0.1), *P(0.53, 0.32)), rect(*P(0.47, 0.68), *P(0.53, 0.9)),
                     rect(*P(0.1, 0.47), *P(0.32, 0.53)), rect(*P(0.68, 0.47), *P(0.9, 0.53)))
    if name == "gambling":  # a die
        pips = [circle(*P(x, y), R(0.065)) for x, y in
                ((0.34, 0.34), (0.66, 0.34), (0.5, 0.5), (0.34, 0.66), (0.66, 0.66))]
        return minus(rounded(*P(0.18, 0.18), *P(0.82, 0.82), R(0.12)), *pips)
    if name == "drugs":  # a capsule, tilted
        return union(segment(*P(0.3, 0.7), *P(0.7, 0.3), R(0.3)))
    if name == "warez":  # a disc with a bar through it
        return union(minus(circle(*P(0.5, 0.5), R(0.34)), circle(*P(0.5, 0.5), R(0.08))),
                     segment(*P(0.16, 0.84), *P(0.84, 0.16), R(0.07)))
    raise ValueError(name)


CATEGORIES = ["shopping", "social", "news", "it", "corporate", "pornography", "weapons",
              "gambling", "drugs", "warez"]

# The five marks from the worst (the leftmost button, "rating1") to the best.
MARKS = [
    ("red", (230, 62, 50), 79, "left"),
    ("orange", (242, 136, 40), 68, None),
    ("yellow", (240, 196, 30), 68, None),
    ("limet", (160, 200, 50), 68, None),
    ("green", (60, 170, 70), 79, "right"),
]


def window_background():
    # One column of the vertical shading, repeated across the window: navy above, darker below.
    c = Canvas(8, 395)
    c.paint(rect(0, 0, 8, 395), vertical(NAVY, NAVY_DARK, 0, 395))
    c.paint(rect(0, 44, 8, 45), (52, 72, 98))  # the line under the top row
    return c


def logo():
    c = Canvas(100, 44)
    # A shield with the three-bar meter on it, and three rising bars beside it.
    shield = polygon([(8, 5), (30, 5), (30, 22), (19, 39), (8, 22)])
    c.paint(shield, vertical((70, 150, 220), (24, 86, 160), 5, 39))
    c.paint(minus(shield, polygon([(10, 7), (28, 7), (28, 21.5), (19, 36), (10, 21.5)])),
            (200, 224, 246))
    for i, (colour, top) in enumerate((("red", 22), ("yellow", 17), ("green", 12))):
        x = 12 + i * 5
        c.paint(rect(x, top, x + 4, 29), METER[colour][1])
    for i in range(3):
        x, top = 40 + i * 18, 26 - i * 8
        c.paint(rounded(x, top, x + 14, 36, 2), vertical((238, 242, 246), (170, 182, 196), top, 36))
    return c


def close_button():
    c = Canvas(16, 16)
    c.paint(circle(8, 8, 7.5), vertical((96, 110, 128), (60, 72, 90), 0, 16))
    c.paint(union(segment(5, 5, 11, 11, 1.8), segment(11, 5, 5, 11, 1.8)), WHITE)
    return c


def big_meter(colour, filled):
    # The popup's large meter: three bars rising to the right, 90 x 55.
    c = Canvas(90, 55)
    bars = [(8, 33), (36, 19), (64, 5)]
    for index, (left, top) in enumerate(bars):
        top_fill, bottom_fill, outline = METER[colour] if index < filled else METER_EMPTY
        c.paint(rounded(left, top, left + 20, 52, 3), outline)
        c.paint(rounded(left + 1.5, top + 1.5, left + 18.5, 50.5, 2),
                vertical(top_fill, bottom_fill, top, 52))
        if index < filled:
            c.paint(rect(left + 3, top + 3, left + 6, 49), WHITE, 0.3)
    return c


def small_category(name, selected):
    c = Canvas(30, 30)
    if selected:
        c.paint(circle(15, 15, 14), vertical((70, 160, 230), (28, 100, 176), 1, 29))
        c.paint(glyph(name, 20, 5, 5), WHITE)
    else:
        c.paint(ring(15, 15, 14, 1.2), (88, 102, 120))
        c.paint(glyph(name, 20, 5, 5), (88, 102, 120))
    return c


def big_category(name):
    # A sprite of four 48 x 48 frames, one under the other: normal (0), pressed (-48), hover
    # (-96) and selected (-144).
    c = Canvas(48, 192)
    frames = [
        (LIGHT, (210, 216, 224), (196, 204, 214), GREY),
        ((206, 222, 238), (180, 204, 228), (150, 180, 214), ACCENT),
        ((236, 244, 252), (212, 230, 248), ACCENT, ACCENT),
        ((70, 160, 230), (28, 100, 176), (20, 80, 150), WHITE),
    ]
    for i, (top, bottom, border, ink) in enumerate(frames):
        y = i * 48
        c.paint(rounded(2, y + 2, 46, y + 46, 8), border)
        c.paint(rounded(3.5, y + 3.5, 44.5, y + 44.5, 7), vertical(top, bottom, y + 2, y + 46))
        c.paint(glyph(name, 32, 8, y + 8), ink)
        if i == 3:  # a tick in the corner says it is chosen
            c.paint(circle(38, y + 10, 7), WHITE)
            c.paint(union(segment(34.5, y + 10, 37, y + 12.5, 2),
                          segment(37, y + 12.5, 41.5, y + 7.5, 2)), (28, 100, 176))
    return c


def mark_button(index, variant):
    name, colour, width, outer = MARKS[index]
    c = Canvas(width, 38)
    r = 8
    # The outer buttons round their outer side only; the inner ones are plain segments.
    x0, x1 = 1, width - 1
    shape = rect(x0, 3, x1, 35)
    if outer == "left":
        shape = union(rounded(x0, 3, x1, 35, r), rect(x1 - r, 3, x1, 35))
    elif outer == "right":
        shape = union(rounded(x0, 3, x1, 35, r), rect(x0, 3, x0 + r, 35))
    light = mix(colour, WHITE, 0.55 if variant == "hover" else 0.35)
    dark = mix(colour, (0, 0, 0), 0.15)
    if variant == "plain":
        light, dark = mix(light, (236, 238, 240), 0.6), mix(dark, (214, 218, 222), 0.6)
    c.paint(shape, vertical(light, dark, 3, 35))
    if variant == "selected":
        c.paint(minus(shape, lambda x, y: (x0 + 2.5 <= x < x1 - 2.5 and 5.5 <= y < 32.5)),
                mix(colour, (0, 0, 0), 0.45))
    # A face from a frown (worst) to a broad smile (best).
    ink = mix(colour, (0, 0, 0), 0.55) if variant == "plain" else WHITE
    cx = width / 2 + (4 if outer == "left" else -4 if outer == "right" else 0)
    c.paint(union(circle(cx - 6, 15, 2), circle(cx + 6, 15, 2)), ink)
    curve = (index - 2) / 2  # -1 .. 1
    if abs(curve) < 0.01:
        mouth = segment(cx - 7, 24, cx + 7, 24, 2.2)
    elif curve > 0:
        mouth = arc(cx, 18, 8, 2.2, 90 - 55 * curve, 90 + 55 * curve)
    else:
        mouth = arc(cx, 31, 8, 2.2, 270 + 55 * curve, 270 - 55 * curve)
    c.paint(mouth, ink)
    return c


def button_face():
    c = Canvas(90, 26)
    c.paint(rounded(0, 0, 90, 26, 5), (20, 80, 150))
    c.paint(rounded(1, 1, 89, 25, 4), vertical((84, 170, 236), (30, 110, 190), 1, 25))
    c.paint(rounded(2, 1.5, 88, 12, 3), WHITE, 0.18)
    return c


def corner(where):
    # A white quarter disc of radius 7 in the given corner of a 7 x 7 square.
    c = Canvas(7, 7)
    cx = 7 if "l" in where[1] else 0
    cy = 7 if where[0] == "t" else 0
    c.paint(circle(cx, cy, 7), WHITE)
    return c


def images():
    yield "bg-window.png", window_background()
    yield "logo2.png", logo()
    yield "close.png", close_button()
    yield "grey-0.png", big_meter("green", 0)
    for colour in ("green", "yellow", "red"):
        for level in (1, 2, 3):
            yield f"{colour}-{level}.png", big_meter(colour, level)
    for name in CATEGORIES:
        yield f"{name}-small-selected.png", small_category(name, True)
        yield f"{name}-small-disable.png", small_category(name, False)
        yield f"{name}-big.png", big_category(name)
    for index, (name, _, _, _) in enumerate(MARKS):
        yield f"{name}.png", mark_button(index, "plain")
        yield f"{name}-hover.png", mark_button(index, "hover")
        yield f"{name}-selected.png", mark_button(index, "selected")
    yield "button-middle.png", button_face()
    for where in ("tl", "tr", "bl", "br"):
        yield f"corner-{where}.png", corner(where)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "res", "images")
    os.makedirs(out, exist_ok=True)
    for name, canvas in images():
        with open(os.path.join(out, name), "wb") as f:
            f.write(canvas.png())


if __name__ == "__main__":
    main()
