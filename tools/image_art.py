#!/usr/bin/env python3
"""Draws the module's PNG images: the sixteen-pixel rating icons of the result links, the big
score images and the category icons of the hover card, the window background, the logo, the
separator line and the warning icon.

    tools/image_art.py [OUTDIR]          (default: res/images beside this folder)

Plain Python (zlib for the PNG stream): every shape is sampled 4 x 4 times a pixel, so edges
come out smooth. The files are committed; run this again only to change the artwork.
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # samples per pixel along each axis

GREEN = ((122, 214, 104), (46, 150, 46), (24, 96, 28))
YELLOW = ((255, 230, 110), (236, 180, 16), (150, 108, 0))
RED = ((246, 110, 96), (204, 40, 32), (124, 16, 16))
GREY = ((214, 218, 222), (160, 166, 172), (100, 106, 112))
EMPTY = ((236, 236, 236), (214, 214, 214), (150, 150, 150))
COLOURS = {"green": GREEN, "yellow": YELLOW, "red": RED, "grey": GREY}

WINDOW_TOP = (62, 82, 96)
WINDOW = (39, 53, 62)  # the overlay's background colour, where the tile ends
ORANGE = (244, 150, 28)
BLUE = (0, 173, 223)


# ---- Shapes: functions of a point that say whether it is inside ----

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
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= width / 2


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) <= width / 2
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


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, *holes):
    return lambda x, y: shape(x, y) and not any(h(x, y) for h in holes)


# ---- The canvas ----

class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[(0.0, 0.0, 0.0, 0.0)] * width for _ in range(height)]

    def fill(self, shape, colour, alpha=1.0):
        """colour: an (r, g, b), or a function of (x, y) in pixels giving one."""
        for py in range(self.height):
            for px in range(self.width):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if shape(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                            hits += 1
                if hits:
                    c = colour(px + 0.5, py + 0.5) if callable(colour) else colour
                    self.blend(px, py, c, alpha * hits / (SS * SS))

    def blend(self, x, y, c, a):
        r, g, b, da = self.pixels[y][x]
        out = a + da * (1 - a)
        if out == 0:
            return
        mix = [(c[i] * a + (r, g, b)[i] * da * (1 - a)) / out for i in range(3)]
        self.pixels[y][x] = (mix[0], mix[1], mix[2], out)

    def png(self):
        raw = b""
        for row in self.pixels:
            raw += b"\0" + b"".join(
                bytes((round(r), round(g), round(b), round(a * 255))) for r, g, b, a in row)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def vertical(top, bottom, y0, y1):
    return lambda x, y: mix(top, bottom, max(0.0, min(1.0, (y - y0) / max(1e-9, y1 - y0))))


# ---- The images ----

def meter(c, bars, filled, palette):
    """Three bars standing on a common base; bars = [(left, top, width, bottom)]."""
    for index, (left, top, width, bottom) in enumerate(bars):
        top_fill, bottom_fill, outline = palette if index < filled else EMPTY
        c.fill(rounded(left, top, left + width, bottom, 1.5), outline)
        c.fill(rounded(left + 1, top + 1, left + width - 1, bottom - 1, 1),
               vertical(top_fill, bottom_fill, top, bottom))


def rating_icon(colour, level):
    """16 x 16: a rounded badge in the rating's colour with three bars, level of them lit."""
    c = Canvas(16, 16)
    top, bottom, outline = COLOURS[colour]
    c.fill(rounded(0.5, 0.5, 15.5, 15.5, 3.5), outline)
    c.fill(rounded(1.5, 1.5, 14.5, 14.5, 2.5), vertical(top, bottom, 1, 15))
    for index, height in enumerate((4, 7, 10)):
        left = 3.5 + index * 3.3
        c.fill(rect(left, 13 - height, left + 2.3, 13), (255, 255, 255),
               1.0 if index < level else 0.35)
    return c


def score_image(colour, level):
    """69 x 55: the big meter of the hover card."""
    c = Canvas(69, 55)
    bars = [(4, 30, 17, 53), (26, 17, 17, 53), (48, 2, 17, 53)]
    meter(c, bars, level, COLOURS[colour])
    return c


def pictogram(name):
    """The category's symbol in a 30 x 30 frame, as a shape and the holes cut into it."""
    if name == "shopping":
        basket = polygon([(8, 10), (24, 10), (21.5, 18), (10.5, 18)])
        return union(basket, segment(5, 7.5, 8.5, 10.5, 2), circle(12, 21.5, 1.8),
                     circle(20, 21.5, 1.8)), []
    if name == "social":
        return union(circle(11, 10.5, 3.2), circle(19.5, 10.5, 3.2),
                     rounded(5.5, 15, 16.5, 24, 4.5), rounded(14, 15, 25, 24, 4.5)), []
    if name == "news":
        lines = [rect(10, 10, 20, 12), rect(10, 14, 20, 15.2), rect(10, 17, 20, 18.2),
                 rect(10, 20, 17, 21.2)]
        return rounded(7.5, 6.5, 22.5, 23.5, 1.5), lines
    if name == "it":
        return union(rounded(6.5, 7.5, 23.5, 19.5, 1.5), rect(13.5, 19, 16.5, 21.5),
                     rounded(10, 21.5, 20, 23.5, 1)), [rect(8.5, 9.5, 21.5, 17.5)]
    if name == "corporate":
        windows = [rect(12 + col * 3.5, 9 + row * 3.5, 14 + col * 3.5, 11 + row * 3.5)
                   for row in range(3) for col in range(2)]
        return rect(10, 6.5, 20, 23.5), windows + [rect(13.5, 19.5, 16.5, 23.5)]
    if name == "pornography":  # "18"
        one = union(segment(10, 9, 10, 21, 2.4), segment(7.5, 11, 10, 9, 2.2))
        eight = union(ring(18.5, 11.8, 2.9, 2.2), ring(18.5, 18.4, 3.4, 2.2))
        return union(one, eight), []
    if name == "weapons":
        cross = union(rect(14, 5, 16, 11), rect(14, 19, 16, 25), rect(5, 14, 11, 16),
                      rect(19, 14, 25, 16))
        return union(ring(15, 15, 6.5, 2.2), cross, circle(15, 15, 1.5)), []
    if name == "gambling":
        pips = [circle(x, y, 1.6) for x, y in
                ((11.5, 11.5), (18.5, 11.5), (15, 15), (11.5, 18.5), (18.5, 18.5))]
        return rounded(7.5, 7.5, 22.5, 22.5, 3), pips
    if name == "drugs":
        return segment(10, 20, 20, 10, 8), [segment(13, 13, 17, 17, 1.2)]
    if name == "warez":  # a disc
        return circle(15, 15, 8.5), [circle(15, 15, 2.5), ring(15, 15, 5.5, 0.8)]
    raise ValueError(name)


def category_icon(name, selected):
    c = Canvas(30, 30)
    second_row = name in ("pornography", "weapons", "gambling", "drugs", "warez")
    if selected:
        back = ORANGE if second_row else BLUE
        ink = (255, 255, 255)
    else:
        back = (74, 86, 96)
        ink = (138, 148, 156)
    c.fill(circle(15, 15, 14), mix(back, (0, 0, 0), 0.25))
    c.fill(circle(15, 15, 13), vertical(mix(back, (255, 255, 255), 0.2), back, 2, 28))
    shape, holes = pictogram(name)
    c.fill(minus(shape, *holes), ink)
    return c


def emblem(c, x, y, scale):
    """The add-on's mark: an orange shield holding a three-bar meter."""
    def p(u, v):
        return (x + u * scale, y + v * scale)
    shield = polygon([p(0, 0), p(18, -3), p(36, 0), p(34, 20), p(18, 36), p(2, 20)])
    inner = polygon([p(3, 2.5), p(18, 0), p(33, 2.5), p(31.3, 19), p(18, 32), p(4.7, 19)])
    c.fill(shield, (150, 80, 0))
    c.fill(inner, vertical((255, 196, 80), ORANGE, y, y + 32 * scale))
    for index, height in enumerate((7, 12, 17)):
        left = 9 + index * 6.5
        c.fill(rounded(*p(left, 23 - height), *p(left + 4.5, 23), 1), (255, 255, 255))


def logo(width, height):
    c = Canvas(width, height)
    emblem(c, 3, 5.5, (height - 8) / 36)
    return c


def window_background():
    c = Canvas(16, 400)
    c.fill(rect(0, 0, 16, 400), vertical(WINDOW_TOP, WINDOW, 0, 160))
    c.fill(rect(0, 0, 16, 1), (96, 118, 134))  # a lit top edge
    return c


def separator():
    c = Canvas(150, 2)
    for x in range(150):
        a = min(1.0, min(x + 1, 150 - x) / 20)  # the ends fade out
        c.blend(x, 0, (18, 25, 30), a)
        c.blend(x, 1, (84, 104, 118), a)
    return c


def warning_icon():
    c = Canvas(64, 64)
    c.fill(circle(32, 32, 30), RED[2])
    c.fill(circle(32, 32, 28), vertical(RED[0], RED[1], 4, 60))
    c.fill(union(segment(21, 21, 43, 43, 7), segment(43, 21, 21, 43, 7)), (255, 255, 255))
    return c


def close_icon():
    c = Canvas(16, 16)
    c.fill(union(segment(4, 4, 12, 12, 2.2), segment(12, 4, 4, 12, 2.2)), (182, 190, 199))
    return c


def button_middle():
    c = Canvas(90, 26)
    c.fill(rect(0, 0, 90, 26), vertical((40, 196, 240), (0, 146, 200), 0, 26))
    return c


def images():
    out = {}
    for colour in ("green", "yellow", "red"):
        for level in (1, 2, 3):
            out[f"{colour}{level}-16.png"] = rating_icon(colour, level)
            out[f"{colour}-{level}.png"] = score_image(colour, level)
    out["grey-16.png"] = rating_icon("grey", 0)
    out["grey-0.png"] = score_image("grey", 0)
    for name in ("shopping", "social", "news", "it", "corporate", "pornography", "weapons",
                 "gambling", "drugs", "warez"):
        out[f"{name}-small-selected.png"] = category_icon(name, True)
        out[f"{name}-small-disable.png"] = category_icon(name, False)
    out["logo.png"] = logo(140, 42)
    out["logo2.png"] = logo(100, 44)
    out["bg-window.png"] = window_background()
    out["line-dark-horizontal.png"] = separator()
    out["icon_incorrect.png"] = warning_icon()
    out["close.png"] = close_icon()
    out["button-middle.png"] = button_middle()
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "res", "images")
    os.makedirs(folder, exist_ok=True)
    for name, canvas in sorted(images().items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(canvas.png())


if __name__ == "__main__":
    main()
