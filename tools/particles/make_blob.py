#!/usr/bin/env python3
"""Writes the sample fire's blob texture: a 64 x 64 32-bit TGA, white, whose alpha falls
smoothly from the centre to zero at the rim.

    python3 tools/particles/make_blob.py sample/data/effects/fire/blob.tga
"""
import math
import struct
import sys

SIZE = 64


def blob(size):
    half = size / 2.0
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            d = math.hypot(x + 0.5 - half, y + 0.5 - half) / half
            a = max(0.0, 1.0 - d)
            alpha = int(round(255 * a * a * (3 - 2 * a)))
            row += bytes((255, 255, 255, alpha))  # B, G, R, A
        rows.append(bytes(row))
    return rows


def write_tga(path, size, rows):
    # Uncompressed true colour, 32 bits, 8 alpha bits, rows from the top.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, size, size, 32, 8 | 0x20)
    with open(path, "wb") as out:
        out.write(header)
        for row in rows:
            out.write(row)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_blob.py OUTPUT.tga")
    write_tga(sys.argv[1], SIZE, blob(SIZE))
