#!/usr/bin/env python3
"""Writes the small textures of the interface tests. Run it from this folder; the outputs are
kept beside it. Every size and pixel named here is checked by the tests."""
import struct


def tga32(width, height, argb_rows):
    """Uncompressed 32-bit, rows stored from the top (descriptor 0x28: 8 alpha bits, top-left)."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    body = b"".join(struct.pack("<I", px) for row in argb_rows for px in row)
    return header + body


def solid(width, height, argb):
    return tga32(width, height, [[argb] * width for _ in range(height)])


files = {
    # Cursor frames: 16 x 16, except the third, 32 wide (twice a 16-unit cursor).
    "textures/frame0.tga": solid(16, 16, 0xFFFF0000),
    "textures/frame1.tga": solid(16, 16, 0xFF00FF00),
    "textures/frame2.tga": solid(32, 16, 0xFF0000FF),
    "textures/frame3.tga": solid(16, 16, 0xFFFFFFFF),
    "textures/frame5.tga": solid(16, 16, 0xFF000000),
    # 4 x 4 for the alpha hit test: the left two columns transparent, the right two opaque.
    "textures/alpha.tga": tga32(4, 4, [[0x00000000, 0x00FFFFFF, 0xFF102030, 0x80FFFFFF]] * 4),
}

for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
