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
    # The bitmap font's page and the skin textures.
    "fonts/test16.tga": solid(128, 128, 0xFFFFFFFF),
    "skin/tex64.tga": solid(64, 64, 0xFFFFFFFF),
    "skin/tex32.tga": solid(32, 32, 0xFFFFFFFF),
}


def font_descriptor():
    """A size-16 face: every printable glyph 8 x 12 at offset (1, 2) advancing 10, a blank
    advancing 5, the line feed as a glyph for raw text, and one kerning pair (k, l) of -2."""
    lines = ['info face="Test" size=16 bold=0 italic=0 charset="" unicode=0 stretchH=100 smooth=1 aa=1 '
             'padding=0,0,0,0 spacing=1,1',
             "common lineHeight=16 base=12 scaleW=128 scaleH=128 pages=1",
             'page id=0 file="test16.tga"']
    ids = [10] + list(range(32, 127))
    lines.append("chars count=%d" % len(ids))
    for i, cid in enumerate(ids):
        x, y = (i % 16) * 8, (i // 16) * 12
        advance = 5 if cid == 32 else 10
        lines.append("char id=%d   x=%d    y=%d    width=8     height=12     xoffset=1    yoffset=2    "
                     "xadvance=%d     page=0  chnl=0" % (cid, x, y, advance))
    lines.append("kernings count=1")
    lines.append("kerning first=107  second=108  amount=-2")
    return ("\r\n".join(lines) + "\r\n").encode()


files["fonts/test16.fnt"] = font_descriptor()

# Broken descriptors: each is refused with a log line and adds no face.
_HEAD = ('info face="T" size=16 bold=0 italic=0 charset="" unicode=0\n'
         "common lineHeight=16 base=12 scaleW=128 scaleH=128 pages=1\n"
         'page id=0 file="test16.tga"\n')
_GLYPH = "char id=97 x=0 y=0 width=8 height=12 xoffset=1 yoffset=2 xadvance=10 page=0 chnl=0\n"
files["fonts/bad_noglyph.fnt"] = (_HEAD + "chars count=0\n").encode()
files["fonts/bad_manyglyphs.fnt"] = (_HEAD + "chars count=40000\n" + _GLYPH).encode()
files["fonts/bad_pages.fnt"] = (_HEAD.replace("pages=1", "pages=2") + "chars count=1\n" + _GLYPH).encode()
files["fonts/bad_glyphlines.fnt"] = (_HEAD + "chars count=2\nchar id=oops\nchar id=\n").encode()
# Tokens past their bounds: the line is refused, the rest still loads.
files["fonts/long_face.fnt"] = (_HEAD.replace('face="T"', 'face="' + "x" * 200 + '"') + "chars count=1\n" +
                                _GLYPH).encode()
# More glyphs and pairs counted than the file has: the reading stops at its end.
files["fonts/short_count.fnt"] = (_HEAD + "chars count=5\n" + _GLYPH).encode()

for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
