#!/usr/bin/env python3
"""Writes the small texture files the renderer tests read. Run it from this folder; the
outputs are kept beside it. Every pixel named here is checked by the tests."""
import struct
import zlib


def tga(image_type, width, height, depth, descriptor, body, map_type=0, map_first=0, map_len=0, map_depth=0, colour_map=b""):
    header = struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, map_first, map_len, map_depth, 0, 0,
                         width, height, depth, descriptor)
    return header + colour_map + body


def bgra(argb):
    return struct.pack("<I", argb)


def bgr(argb):
    return bgra(argb)[:3]


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def dds(width, height, pf_flags, four_cc=b"\0\0\0\0", bits=0, masks=(0, 0, 0, 0), body=b"", flags=0x1007, pitch=0, mips=0):
    pixel_format = struct.pack("<II4sIIIII", 32, pf_flags, four_cc, bits, *masks)
    header = struct.pack("<IIIIIII", 124, flags, height, width, pitch, 0, mips) + b"\0" * 44 + pixel_format
    header += struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)
    assert len(header) == 124
    return b"DDS " + header + body


files = {}

# 3x2, 24 bits, rows stored bottom first. Top row red, green, blue; bottom row white, black, grey.
top = [0xFFFF0000, 0xFF00FF00, 0xFF0000FF]
bottom = [0xFFFFFFFF, 0xFF000000, 0xFF808080]
files["rgb24.tga"] = tga(2, 3, 2, 24, 0, b"".join(bgr(c) for c in bottom + top))

# 4x2, 32 bits, RLE, rows from the top; the first packet runs across the row end.
files["rgba32_rle.tga"] = tga(10, 4, 2, 32, 0x28,
                              bytes([0x80 | 4]) + bgra(0x80FF0000) +
                              bytes([2]) + bgra(0xFF00FF00) + bgra(0x00000000) + bgra(0xFF0000FF))

# 2x2 grey, rows from the top.
files["grey8.tga"] = tga(3, 2, 2, 8, 0x20, bytes([0x00, 0x40, 0x80, 0xFF]))

# 2x2 colour-mapped RLE: map entries 2 (blue) and 3 (yellow); three yellow, one blue.
files["mapped_rle.tga"] = tga(9, 2, 2, 8, 0x20, bytes([0x80 | 2, 3, 0, 2]), map_type=1, map_first=2, map_len=2,
                              map_depth=24, colour_map=bgr(0xFF0000FF) + bgr(0xFFFFFF00))

# 3x2 RGBA.
files["rgba.png"] = png(3, 2, [[(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0)],
                               [(255, 255, 255, 255), (0, 0, 0, 255), (16, 32, 48, 64)]])

# 8x4 DXT1, two blocks. Block 0: red and blue, each row indices 0, 1, 2, 3 (four colours).
# Block 1: blue before red (three colours and transparent), every index 3.
row_0123 = 0b11100100
block0 = struct.pack("<HH", 0xF800, 0x001F) + bytes([row_0123] * 4)
block1 = struct.pack("<HH", 0x001F, 0xF800) + bytes([0xFF] * 4)
files["dxt1.dds"] = dds(8, 4, 0x4, b"DXT1", body=block0 + block1, flags=0x21007, mips=1)

# 4x4 DXT3: white, pixel k has alpha nibble k.
alpha3 = bytes([(2 * i) | ((2 * i + 1) << 4) for i in range(8)])
files["dxt3.dds"] = dds(4, 4, 0x4, b"DXT3", body=alpha3 + struct.pack("<HH", 0xFFFF, 0xFFFF) + bytes(4))

# 4x4 DXT5: white, alpha endpoints 255 and 0, pixel k takes alpha index k % 8.
bits = 0
for k in range(16):
    bits |= (k % 8) << (3 * k)
alpha5 = bytes([255, 0]) + bits.to_bytes(6, "little")
files["dxt5.dds"] = dds(4, 4, 0x4, b"DXT5", body=alpha5 + struct.pack("<HH", 0xFFFF, 0xFFFF) + bytes(4))

# 2x1 uncompressed 32-bit ARGB.
files["argb32.dds"] = dds(2, 1, 0x41, bits=32, masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000),
                          body=bgra(0x80123456) + bgra(0xFF654321))

# 16x8 in a compressed format the decoder only sizes.
files["size_only.dds"] = dds(16, 8, 0x4, b"ATI2", body=bytes(128))

for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
