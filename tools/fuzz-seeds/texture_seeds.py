#!/usr/bin/env python3
"""Writes the texture seeds of fuzz_renderer_texture that are not copies of fixtures: DDS files
of every pixel layout the decoder reads (luminance, 16, 24 and 32 bits with and without alpha,
a row pitch, mip levels, the four-character and the extended block formats) and of the ones it
only sizes, mip chains and cube maps, PNG files of the colour types and depths libpng converts,
JPEG files (PIL, python3-pil, writes them), and broken copies that the decoder refuses (short,
truncated, out of range, lying counts, missing faces). Run: texture_seeds.py OUTPUT_FOLDER."""
import io
import os
import struct
import sys
import zlib

from PIL import Image


def dds(width, height, pf_flags, four_cc=b"\0\0\0\0", bits=0, masks=(0, 0, 0, 0), body=b"", flags=0x1007, pitch=0,
        mips=0, extended=None, caps2=0):
    pixel_format = struct.pack("<II4sIIIII", 32, pf_flags, four_cc, bits, *masks)
    header = struct.pack("<IIIIIII", 124, flags, height, width, pitch, 0, mips) + b"\0" * 44 + pixel_format
    header += struct.pack("<IIIII", 0x1000, caps2, 0, 0, 0)
    ext = b"" if extended is None else struct.pack("<IIIII", extended, 3, 0, 1, 0)
    return b"DDS " + header + ext + body


def png(width, height, depth, colour_type, rows, interlace=0, palette=None, idat=None):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0,
                                                            interlace))
    if palette is not None:
        out += chunk(b"PLTE", palette)
    out += chunk(b"IDAT", zlib.compress(raw) if idat is None else idat) + chunk(b"IEND", b"")
    return out


def blocks(count, size):
    return bytes((i * 37 + 11) & 0xFF for i in range(count * size))


def jpeg(image, **options):
    out = io.BytesIO()
    image.save(out, "JPEG", **options)
    return out.getvalue()


def jpeg_of_size(data, width, height):
    for i in range(2, len(data) - 9):
        if data[i] == 0xFF and data[i + 1] in (0xC0, 0xC2):
            return data[:i + 5] + struct.pack(">HH", height, width) + data[i + 9:]
    raise ValueError("no frame header")


def progressive_scans(scans):
    """An 8x8 grey progressive JPEG of zero coefficients: the DC scan, one first scan per AC
    coefficient at half precision, then their refinements."""
    out = b"\xff\xd8\xff\xdb\x00\x43\x00" + bytes([1] * 64)
    out += bytes([0xFF, 0xC2, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0])
    table = bytes([1] + [0] * 15 + [0])
    out += bytes([0xFF, 0xC4, 0, 38, 0x00]) + table + bytes([0x10]) + table
    for scan in range(scans):
        k = 0 if scan == 0 else (scan - 1) % 63 + 1
        approximation = 0 if scan == 0 else (1 if scan <= 63 else 0x10)
        out += bytes([0xFF, 0xDA, 0, 8, 1, 1, 0, k, k, approximation, 0x7F])
    return out + b"\xff\xd9"


MIPMAPPED = 0x21007
CUBE = 0xFE00
picture = Image.new("RGB", (24, 16), (200, 40, 10))
picture.paste((10, 90, 250), (8, 4, 20, 12))
colour_jpeg = jpeg(picture, quality=80)
progressive_jpeg = jpeg(picture, quality=80, progressive=True, subsampling=0)


seeds = {
    "lum8.dds": dds(3, 2, 0x20000, bits=8, masks=(0xFF, 0, 0, 0), body=bytes([0, 64, 128, 255, 32, 16])),
    "lum_alpha16.dds": dds(2, 2, 0x20001, bits=16, masks=(0xFF, 0, 0, 0xFF00), body=bytes(range(8))),
    "rgb565.dds": dds(2, 2, 0x40, bits=16, masks=(0xF800, 0x7E0, 0x1F, 0), body=bytes(range(8))),
    "rgb24_pitch.dds": dds(2, 2, 0x40, bits=24, masks=(0xFF0000, 0xFF00, 0xFF, 0), flags=0x100F, pitch=8,
                           body=bytes(range(16))),
    "argb32_mips.dds": dds(2, 2, 0x41, bits=32, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000), flags=0x21007,
                           mips=40, body=bytes(range(16))),
    "alpha_only8.dds": dds(2, 1, 0x2, bits=8, masks=(0, 0, 0, 0xFF), body=bytes([7, 250])),
    "odd_bits.dds": dds(2, 2, 0x40, bits=12, body=bytes(16)),
    "dxt2_5x3.dds": dds(5, 3, 0x4, b"DXT2", body=blocks(2, 16)),
    "dxt4_alpha.dds": dds(4, 4, 0x4, b"DXT4", body=bytes([5, 200]) + bytes(6) + blocks(1, 8)),
    "dxt1_alpha_block.dds": dds(4, 4, 0x4, b"DXT1", body=struct.pack("<HHI", 0x0010, 0xF800, 0xE4E4E4E4)),
    "dx10_bc1.dds": dds(4, 4, 0x4, b"DX10", extended=71, body=blocks(1, 8)),
    "dx10_bc2.dds": dds(4, 4, 0x4, b"DX10", extended=75, body=blocks(1, 16)),
    "dx10_bc3.dds": dds(8, 4, 0x4, b"DX10", extended=77, body=blocks(2, 16)),
    "dx10_other.dds": dds(4, 4, 0x4, b"DX10", extended=28, body=bytes(64)),
    "dx10_short.dds": dds(4, 4, 0x4, b"DX10")[:140],
    "fourcc_unknown.dds": dds(4, 4, 0x4, b"ATI2", body=bytes(16)),
    "dxt5_truncated.dds": dds(8, 8, 0x4, b"DXT5", body=blocks(3, 16)),
    "rows_truncated.dds": dds(4, 4, 0x40, bits=32, masks=(0xFF0000, 0xFF00, 0xFF, 0), body=bytes(60)),
    "huge.dds": dds(0x10000, 0x10000, 0x40, bits=32),
    "zero_size.dds": dds(0, 4, 0x40, bits=32),
    "bad_header.dds": dds(2, 2, 0x40, bits=32)[:4] + struct.pack("<I", 100) + dds(2, 2, 0x40, bits=32)[8:],
    "short_header.dds": dds(2, 2, 0x40, bits=32)[:100],
    "grey8.png": png(3, 2, 8, 0, [bytes([0, 128, 255]), bytes([1, 2, 3])]),
    "grey_alpha16.png": png(2, 1, 16, 4, [bytes(range(8))]),
    "rgb16.png": png(1, 2, 16, 2, [bytes(range(6)), bytes(range(6, 12))]),
    "palette4.png": png(4, 2, 4, 3, [bytes([0x01, 0x23]), bytes([0x32, 0x10])],
                        palette=bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9])),
    "grey1.png": png(9, 1, 1, 0, [bytes([0xA5, 0x80])]),
    "interlaced.png": png(3, 3, 8, 6, [bytes(12)] * 3, interlace=1),
    "damaged_idat.png": png(4, 4, 8, 6, [bytes(16)] * 4, idat=b"\x78\x9c\xff\xff\x00\x01"),
    "huge.png": png(0x7FFFFFFF, 1, 8, 6, [bytes(4)]),
    "header_only.png": png(2, 2, 8, 6, [bytes(8)] * 2)[:33],
    "dxt5_cube_mips.dds": dds(8, 8, 0x4, b"DXT5", flags=MIPMAPPED, mips=4, caps2=CUBE, body=blocks(6 * 7, 16)),
    "argb32_cube.dds": dds(2, 2, 0x41, bits=32, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000), caps2=CUBE,
                           body=bytes(range(96))),
    "rgb565_chain_pitch.dds": dds(4, 2, 0x40, bits=16, masks=(0xF800, 0x7E0, 0x1F, 0), flags=MIPMAPPED | 0x8, pitch=10,
                                  mips=3, body=bytes(range(26))),
    "dx10_bc1_mips.dds": dds(8, 8, 0x4, b"DX10", extended=71, flags=MIPMAPPED, mips=4, body=blocks(4 + 1 + 1 + 1, 8)),
    "cube_five_faces.dds": dds(4, 4, 0x4, b"DXT1", caps2=CUBE & ~0x2000, body=blocks(6, 8)),
    "cube_not_square.dds": dds(8, 4, 0x4, b"DXT1", caps2=CUBE, body=blocks(12, 8)),
    "cube_truncated.dds": dds(4, 4, 0x4, b"DXT1", flags=MIPMAPPED, mips=3, caps2=CUBE, body=blocks(17, 8)),
    "mips_lying.dds": dds(8, 4, 0x4, b"DXT1", flags=MIPMAPPED, mips=5, body=blocks(6, 8)),
    "mips_truncated.dds": dds(16, 16, 0x4, b"DXT3", flags=MIPMAPPED, mips=5, body=blocks(16 + 4 + 1, 16)),
    "colour.jpg": colour_jpeg,
    "progressive.jpg": progressive_jpeg,
    "grey_progressive.jpg": jpeg(picture.convert("L"), quality=70, progressive=True),
    "cmyk.jpg": jpeg(picture.convert("CMYK"), quality=80),
    "scans_40.jpg": progressive_scans(40),
    "scans_101.jpg": progressive_scans(101),
    "jpeg_truncated.jpg": progressive_jpeg[:len(progressive_jpeg) // 2],
    "jpeg_no_end.jpg": colour_jpeg[:-2],
    "jpeg_garbage_after_soi.jpg": b"\xff\xd8\xff" + blocks(4, 16),
    "jpeg_huge.jpg": jpeg_of_size(colour_jpeg, 20000, 20000),
    "jpeg_pixels_over.jpg": jpeg_of_size(progressive_jpeg, 16384, 16384),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
