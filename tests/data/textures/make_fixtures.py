#!/usr/bin/env python3
"""Writes the small texture files the renderer tests read. Run it from this folder; the
outputs are kept beside it. Every pixel named here is checked by the tests. The JPEG files
need PIL (python3-pil; the JPEG bytes are libjpeg's, so a rerun may change them, not their
colours)."""
import io
import struct
import zlib

from PIL import Image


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


def dds(width, height, pf_flags, four_cc=b"\0\0\0\0", bits=0, masks=(0, 0, 0, 0), body=b"", flags=0x1007, pitch=0, mips=0,
        caps=0x1000, caps2=0):
    pixel_format = struct.pack("<II4sIIIII", 32, pf_flags, four_cc, bits, *masks)
    header = struct.pack("<IIIIIII", 124, flags, height, width, pitch, 0, mips) + b"\0" * 44 + pixel_format
    header += struct.pack("<IIIII", caps, caps2, 0, 0, 0)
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

# Mip chains: each smaller level is one block whose first colour (its first two bytes) marks
# the level: green, yellow, blue.
MIPMAPPED = 0x21007
CHAIN_CAPS = 0x401008
markers = [0x07E0, 0xFFE0, 0x001F]


def bc1_solid(c0):
    return struct.pack("<HH", c0, 0) + bytes(4)


def alpha3_opaque():
    return bytes([0xFF] * 8)


# 8x4 DXT1, four levels (8x4, 4x2, 2x1, 1x1): level 0 is dxt1.dds's two blocks.
files["dxt1_mips.dds"] = dds(8, 4, 0x4, b"DXT1", flags=MIPMAPPED, mips=4, caps=CHAIN_CAPS,
                             body=block0 + block1 + b"".join(bc1_solid(m) for m in markers))

# 4x4 DXT3, three levels: level 0 is dxt3.dds's block.
files["dxt3_mips.dds"] = dds(4, 4, 0x4, b"DXT3", flags=MIPMAPPED, mips=3, caps=CHAIN_CAPS,
                             body=alpha3 + struct.pack("<HH", 0xFFFF, 0xFFFF) + bytes(4)
                             + b"".join(alpha3_opaque() + bc1_solid(m) for m in markers[:2]))


# 8x8 DXT5, four levels. Level 0: blocks red, green, blue (alpha index 0: 255) and white with
# alpha index 1 (0).
def bc3(alpha_index, c0):
    bits = 0
    for k in range(16):
        bits |= alpha_index << (3 * k)
    return bytes([255, 0]) + bits.to_bytes(6, "little") + bc1_solid(c0)


files["dxt5_mips.dds"] = dds(8, 8, 0x4, b"DXT5", flags=MIPMAPPED, mips=4, caps=CHAIN_CAPS,
                             body=bc3(0, 0xF800) + bc3(0, 0x07E0) + bc3(0, 0x001F) + bc3(1, 0xFFFF)
                             + b"".join(bc3(0, m) for m in markers))

# Cube maps hold all six faces (+x, -x, +y, -y, +z, -z), each with the same chain.
CUBE_CAPS = 0x401008
ALL_FACES = 0xFE00
face_colours = [0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF]

# 4x4 DXT1 cube, three levels per face; every level of face f is face_colours[f].
files["dxt1_cube.dds"] = dds(4, 4, 0x4, b"DXT1", flags=MIPMAPPED, mips=3, caps=CUBE_CAPS, caps2=ALL_FACES,
                             body=b"".join(bc1_solid(c) * 3 for c in face_colours))

# 2x2 24-bit cube, two levels per face. Face f: level 0 pixels (f*0x10, 0x20, 0x30), the one at
# x 1, y 0 (0x99, 0x88, 0x77); level 1 (0xA0 + f, 0xB0, 0xC0).
def rgb24_face(f):
    level0 = [0xFF000000 | (f * 0x10) << 16 | 0x2030] * 4
    level0[1] = 0xFF998877
    return b"".join(bgr(c) for c in level0) + bgr(0xFF00B0C0 | (0xA0 + f) << 16)


files["rgb24_cube.dds"] = dds(2, 2, 0x40, bits=24, masks=(0xFF0000, 0xFF00, 0xFF, 0), flags=MIPMAPPED, mips=2,
                              caps=CUBE_CAPS, caps2=ALL_FACES, body=b"".join(rgb24_face(f) for f in range(6)))

# 4x2 8-bit luminance, three levels. Level 0's rows are 6 bytes apart (the header's pitch, two
# bytes of padding); the smaller levels are packed: 2x1 (0x50, 0x60), 1x1 (0x70).
files["lum8_mips.dds"] = dds(4, 2, 0x20000, bits=8, masks=(0xFF, 0, 0, 0), flags=MIPMAPPED | 0x8, pitch=6, mips=3,
                             caps=CHAIN_CAPS,
                             body=bytes([0x10, 0x20, 0x30, 0x40, 0xEE, 0xEE, 0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE,
                                         0x50, 0x60, 0x70]))


# JPEG: 32x32 quadrants red, green (top), blue, white (bottom), baseline with chroma halved;
# the same picture progressive with full chroma; and a 16x16 grey picture, left half 0x40,
# right half 0xC0.
def jpeg(image, **options):
    out = io.BytesIO()
    image.save(out, "JPEG", **options)
    return out.getvalue()


quadrants = Image.new("RGB", (32, 32))
for (x, y, colour) in [(0, 0, (255, 0, 0)), (16, 0, (0, 255, 0)), (0, 16, (0, 0, 255)), (16, 16, (255, 255, 255))]:
    quadrants.paste(colour, (x, y, x + 16, y + 16))
files["colour.jpg"] = jpeg(quadrants, quality=95, subsampling=2)
files["progressive.jpg"] = jpeg(quadrants, quality=95, subsampling=0, progressive=True)
grey = Image.new("L", (16, 16), 0x40)
grey.paste(0xC0, (8, 0, 16, 16))
files["grey.jpg"] = jpeg(grey, quality=95)

for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
