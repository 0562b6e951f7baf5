#!/usr/bin/env python3
"""Turns a button icon (8-bit RGBA PNG, as make-icons.py draws it) into an icon file with one
32-bit image: the form every Windows version loads from a resource.

usage: png-to-ico.py IN.png OUT.ico
Only the standard library is used.
"""
import struct
import sys
import zlib


def read_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s: not a PNG file; draw the icons again with scripts/make-icons.py" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit("%s: only 8-bit RGBA PNG without interlacing is read; draw the icons again "
                 "with scripts/make-icons.py" % path)
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    width, height, rows = read_rgba(sys.argv[1])
    # The image: bottom-up BGRA rows, then an AND mask of zeros (the alpha channel decides).
    xor = b"".join(bytes(v for p in range(width) for v in (row[4 * p + 2], row[4 * p + 1],
                                                           row[4 * p], row[4 * p + 3]))
                   for row in reversed(rows))
    mask_stride = ((width + 31) // 32) * 4
    image = (struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0,
                         len(xor) + mask_stride * height, 0, 0, 0, 0)
             + xor + bytes(mask_stride * height))
    entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(image), 6 + 16)
    with open(sys.argv[2], "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + image)


if __name__ == "__main__":
    main()
