#!/usr/bin/env python3
"""Draws the six 31 x 31 button icons of the main window as PNG files with alpha.

IA_* are the coloured pictures of a usable button, II_* their greyed twins:
  OPEN  an opening folder
  PROG  a red arrow pointing down into a chip
  STOP  a red octagonal stop sign

usage: make-icons.py OUTDIR    (the repository keeps the result in components/icons/)
Only the standard library is used, so the icons can be redrawn on any machine.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 31
SUB = 4  # samples per pixel edge; the coverage gives smooth, alpha-blended edges
N = SIZE * SUB


class Canvas:
    def __init__(self):
        self.px = [[(0.0, 0.0, 0.0, 0.0)] * N for _ in range(N)]

    def _blend(self, x, y, colour):
        r, g, b, a = colour
        dr, dg, db, da = self.px[y][x]
        out_a = a + da * (1 - a)
        if out_a == 0:
            return
        mix = lambda s, d: (s * a + d * da * (1 - a)) / out_a
        self.px[y][x] = (mix(r, dr), mix(g, dg), mix(b, db), out_a)

    def fill(self, inside, colour):
        """Paints every sample whose centre (in pixel units) satisfies inside(x, y)."""
        for y in range(N):
            cy = (y + 0.5) / SUB
            for x in range(N):
                if inside((x + 0.5) / SUB, cy):
                    self._blend(x, y, colour)

    def polygon(self, points, colour):
        self.fill(lambda x, y: in_polygon(points, x, y), colour)

    def outline(self, points, width, colour):
        edges = list(zip(points, points[1:] + points[:1]))
        self.fill(lambda x, y: any(segment_distance(a, b, x, y) <= width / 2 for a, b in edges),
                  colour)

    def rect(self, x0, y0, x1, y1, colour):
        self.polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], colour)

    def pixels(self):
        """Averages the samples into SIZE x SIZE straight-alpha RGBA bytes."""
        out = []
        for py in range(SIZE):
            row = []
            for px in range(SIZE):
                tr = tg = tb = ta = 0.0
                for sy in range(SUB):
                    for sx in range(SUB):
                        r, g, b, a = self.px[py * SUB + sy][px * SUB + sx]
                        tr, tg, tb, ta = tr + r * a, tg + g * a, tb + b * a, ta + a
                if ta == 0:
                    row.append((0, 0, 0, 0))
                else:
                    row.append((round(tr / ta), round(tg / ta), round(tb / ta),
                                round(255 * ta / (SUB * SUB))))
            out.append(row)
        return out


def in_polygon(points, x, y):
    inside = False
    for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            inside = not inside
    return inside


def segment_distance(a, b, x, y):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def rgb(r, g, b, a=1.0):
    return (r, g, b, a)


def draw_open():
    c = Canvas()
    edge = rgb(120, 80, 10)
    back = [(2, 7), (11, 7), (13, 10), (26, 10), (26, 26), (2, 26)]
    c.polygon(back, rgb(214, 160, 40))
    c.outline(back, 1.2, edge)
    c.rect(5, 12, 24, 20, rgb(250, 250, 245))  # a sheet in the folder
    front = [(7, 15), (30, 15), (25, 27), (2, 27)]
    c.polygon(front, rgb(250, 205, 80))
    c.outline(front, 1.2, edge)
    return c


def draw_prog():
    c = Canvas()
    for i in range(4):  # pins on both sides of the chip
        y = 19 + i * 3
        c.rect(3, y, 7, y + 1.6, rgb(170, 170, 170))
        c.rect(24, y, 28, y + 1.6, rgb(170, 170, 170))
    body = [(7, 17), (24, 17), (24, 30), (7, 30)]
    c.polygon(body, rgb(45, 45, 50))
    c.outline(body, 1.0, rgb(15, 15, 15))
    c.fill(lambda x, y: math.hypot(x - 10, y - 27) <= 1.2, rgb(120, 120, 125))  # pin-1 mark
    arrow = [(12.5, 1), (18.5, 1), (18.5, 10), (23.5, 10), (15.5, 21), (7.5, 10), (12.5, 10)]
    c.polygon(arrow, rgb(225, 30, 30))
    c.outline(arrow, 1.0, rgb(120, 0, 0))
    return c


def draw_stop():
    c = Canvas()
    cx = cy = 15.5

    def octagon(r):
        return [(cx + r * math.cos(math.radians(22.5 + 45 * i)),
                 cy + r * math.sin(math.radians(22.5 + 45 * i))) for i in range(8)]

    c.polygon(octagon(15.2), rgb(110, 0, 0))
    c.polygon(octagon(14.2), rgb(255, 255, 255))
    c.polygon(octagon(12.4), rgb(215, 20, 20))
    c.rect(7, 13.5, 24, 17.5, rgb(255, 255, 255))
    return c


def greyed(pixels):
    """The inactive twin: the same picture in light grey and half transparent."""
    out = []
    for row in pixels:
        new = []
        for r, g, b, a in row:
            lum = 0.299 * r + 0.587 * g + 0.114 * b
            v = round(110 + lum * 0.45)
            new.append((v, v, v, round(a * 0.7)))
        out.append(new)
    return out


def write_png(path, pixels):
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9))
           + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, draw in (("OPEN", draw_open), ("PROG", draw_prog), ("STOP", draw_stop)):
        pixels = draw().pixels()
        write_png(os.path.join(out, "IA_%s.png" % name), pixels)
        write_png(os.path.join(out, "II_%s.png" % name), greyed(pixels))


if __name__ == "__main__":
    main()
