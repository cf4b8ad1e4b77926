#!/usr/bin/python3
"""Writes the fixtures of the frame goldens: a bitmap font with real glyphs (DejaVu Sans Mono
from Debian's fonts-dejavu-core, drawn by PIL), skin textures with visible borders, and a
splash picture. Run it from this folder with Debian's python3 and python3-pil; the outputs
are kept beside it. The goldens themselves are written by the test (TLN_UPDATE_GOLDENS=1)."""
import os
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
CELL_W, CELL_H, COLS = 10, 16, 16
# Glyphs sit one texel apart, so a glyph drawn larger than its texels (filtered) takes nothing
# of its neighbours' strokes (an underscore would show above the glyph below it).
PITCH_W, PITCH_H = CELL_W + 2, CELL_H + 2

os.makedirs("fonts", exist_ok=True)
os.makedirs("skin", exist_ok=True)

# The font: printable ASCII in a 16-column grid of 10 x 16 cells, white glyphs in alpha.
face = ImageFont.truetype(FONT, 13)
ids = list(range(32, 127))
page = Image.new("RGBA", (256, 128), (255, 255, 255, 0))
lines = ['info face="Mono" size=16 bold=0 italic=0 charset="" unicode=0 stretchH=100 smooth=1 aa=1 '
         'padding=0,0,0,0 spacing=1,1',
         "common lineHeight=16 base=12 scaleW=256 scaleH=128 pages=1",
         'page id=0 file="mono16.tga"',
         "chars count=%d" % len(ids)]
for i, cid in enumerate(ids):
    x, y = (i % COLS) * PITCH_W + 1, (i // COLS) * PITCH_H + 1
    # Each glyph is drawn in a cell of its own and pasted, so no stroke reaches past its cell.
    cell = Image.new("RGBA", (CELL_W, CELL_H), (255, 255, 255, 0))
    ImageDraw.Draw(cell).text((1, 0), chr(cid), font=face, fill=(255, 255, 255, 255))
    page.paste(cell, (x, y))
    lines.append("char id=%d x=%d y=%d width=%d height=%d xoffset=0 yoffset=0 xadvance=8 page=0 chnl=0"
                 % (cid, x, y, CELL_W, CELL_H))
page.save("fonts/mono16.tga", compression="tga_rle")
with open("fonts/mono16.fnt", "wb") as f:
    f.write(("\r\n".join(lines) + "\r\n").encode())

# Skin: a pane background (a vertical blue gradient) and a frame piece (a light bevel).
back = Image.new("RGBA", (64, 64))
for y in range(64):
    for x in range(64):
        back.putpixel((x, y), (40, 60 + y, 120 + y, 255))
back.save("skin/back.tga", compression="tga_rle")
edge = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
ImageDraw.Draw(edge).rectangle((0, 0, 31, 31), fill=(200, 200, 160, 255), outline=(255, 255, 220, 255), width=3)
edge.save("skin/edge.tga")

# The splash picture: a dark field with a circle and a band.
splash = Image.new("RGBA", (128, 96), (20, 24, 32, 255))
d = ImageDraw.Draw(splash)
d.ellipse((34, 12, 94, 72), fill=(200, 120, 40, 255))
d.rectangle((0, 80, 127, 84), fill=(90, 110, 140, 255))
splash.save("splash.tga", compression="tga_rle")
# The progress bar's fill.
bar = Image.new("RGBA", (8, 8), (255, 255, 255, 255))
bar.save("skin/bar.tga")
