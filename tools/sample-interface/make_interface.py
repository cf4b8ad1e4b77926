#!/usr/bin/python3
"""Writes the sample's interface art: its two bitmap fonts (BMFont text descriptors with one TGA
page each) and the skin textures its theme file names. The fonts carry the face names and sizes
the engine asks for, so text is drawn at scale 1: "Arial" 20 (the windows' and the console's
font) drawn from DejaVu Sans, and a monospaced "Console" 20 from DejaVu Sans Mono. Run it with
Debian's python3, python3-pil and fonts-dejavu-core from anywhere; the outputs are committed."""
import os
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample", "data")
FONTS = os.path.join(ROOT, "Fonts")
SKIN = os.path.join(ROOT, "gamedata", "Interface", "skin")
DEJAVU = "/usr/share/fonts/truetype/dejavu/"
# Printable ASCII; the blank comes first, so a byte the font lacks draws as nothing.
IDS = list(range(32, 127))
# Empty texels between glyphs, so that a filtered glyph takes nothing of its neighbours.
GAP = 2


def write_font(name, face_name, size, ttf, pixels):
    face = ImageFont.truetype(DEJAVU + ttf, pixels)
    ascent, descent = face.getmetrics()
    line_height = ascent + descent
    glyphs = []
    for cid in IDS:
        ch = chr(cid)
        x0, y0, x1, y1 = face.getbbox(ch)
        if x1 <= x0 or y1 <= y0:
            x0, y0, x1, y1 = 0, 0, 0, 0
        cell = Image.new("L", (max(x1 - x0, 1), max(y1 - y0, 1)), 0)
        ImageDraw.Draw(cell).text((-x0, -y0), ch, font=face, fill=255)
        glyphs.append({"id": cid, "img": cell, "w": x1 - x0, "h": y1 - y0, "xo": x0, "yo": y0,
                       "adv": round(face.getlength(ch))})
    # Rows left to right in a 256-wide page; its height is the next power of two.
    width, x, y, row = 256, GAP, GAP, 0
    for g in glyphs:
        if x + g["w"] + GAP > width:
            x, y, row = GAP, y + row + GAP, 0
        g["x"], g["y"] = x, y
        x += g["w"] + GAP
        row = max(row, g["h"])
    height = 32
    while height < y + row + GAP:
        height *= 2
    alpha = Image.new("L", (width, height), 0)
    for g in glyphs:
        if g["w"]:
            alpha.paste(g["img"], (g["x"], g["y"]))
    page = Image.merge("RGBA", (Image.new("L", (width, height), 255),) * 3 + (alpha,))
    page.save(os.path.join(FONTS, name + ".tga"), compression="tga_rle")
    # Kerning pairs of the letters, where the face's own layout closes or opens them.
    letters = [c for c in IDS if chr(c).isalnum()]
    pairs = []
    for a in letters:
        for b in letters:
            pair = chr(a) + chr(b)
            amount = round(face.getlength(pair) - face.getlength(chr(a)) - face.getlength(chr(b)))
            if amount:
                pairs.append((a, b, amount))
    lines = ['info face="%s" size=%d bold=0 italic=0 charset="" unicode=0 stretchH=100 smooth=1 aa=1 '
             'padding=0,0,0,0 spacing=1,1 outline=0' % (face_name, size),
             "common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=1" % (line_height, ascent, width, height),
             'page id=0 file="%s.tga"' % name,
             "chars count=%d" % len(glyphs)]
    for g in glyphs:
        lines.append("char id=%d x=%d y=%d width=%d height=%d xoffset=%d yoffset=%d xadvance=%d page=0 chnl=0"
                     % (g["id"], g["x"], g["y"], g["w"], g["h"], g["xo"], g["yo"], g["adv"]))
    lines.append("kernings count=%d" % len(pairs))
    lines += ["kerning first=%d second=%d amount=%d" % p for p in pairs]
    with open(os.path.join(FONTS, name + ".fnt"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())


def rgba(size, fill):
    return Image.new("RGBA", size, fill)


def gradient(size, top, bottom):
    img = rgba(size, top)
    d = ImageDraw.Draw(img)
    w, h = size
    for yy in range(h):
        t = yy / max(h - 1, 1)
        d.line([(0, yy), (w - 1, yy)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return img


def save(img, name):
    img.save(os.path.join(SKIN, name + ".tga"), compression="tga_rle")


def frame(prefix, light, dark, bar=8, corner=16):
    """A bevelled frame: a left and a top bar (the right and bottom ones are drawn mirrored and
    flipped by the skin) and a top-left corner (the others are turned from it)."""
    left = rgba((bar, 32), (0, 0, 0, 0))
    d = ImageDraw.Draw(left)
    d.rectangle([0, 0, 1, 31], fill=dark)
    d.rectangle([2, 0, 3, 31], fill=light)
    save(left, prefix + "_l")
    save(left.transpose(Image.Transpose.ROTATE_270).transpose(Image.Transpose.FLIP_LEFT_RIGHT), prefix + "_t")
    tl = rgba((corner, corner), (0, 0, 0, 0))
    d = ImageDraw.Draw(tl)
    # The two bands of the bars, meeting at the corner.
    d.rectangle([0, 0, corner - 1, 1], fill=dark)
    d.rectangle([0, 0, 1, corner - 1], fill=dark)
    d.rectangle([2, 2, corner - 1, 3], fill=light)
    d.rectangle([2, 2, 3, corner - 1], fill=light)
    save(tl, prefix + "_tl")


def glyph(name, draw):
    img = rgba((16, 16), (0, 0, 0, 0))
    draw(ImageDraw.Draw(img))
    save(img, "glyph_" + name)


def skin():
    frame("frame_wnd", (150, 175, 220, 255), (20, 30, 60, 255))
    frame("frame_btn", (170, 190, 230, 255), (30, 40, 70, 255))
    frame("frame_over", (250, 220, 140, 255), (60, 50, 20, 255))
    frame("frame_down", (90, 110, 160, 255), (10, 15, 30, 255))
    save(gradient((64, 64), (40, 60, 110, 235), (15, 25, 50, 235)), "bg_wnd")
    save(gradient((64, 32), (70, 95, 150, 255), (35, 50, 90, 255)), "bg_btn")
    save(gradient((64, 32), (95, 125, 185, 255), (50, 70, 120, 255)), "bg_over")
    save(gradient((64, 32), (25, 35, 70, 255), (50, 70, 120, 255)), "bg_down")
    save(rgba((16, 16), (90, 90, 90, 200)), "bg_disable")
    save(rgba((16, 16), (15, 20, 40, 255)), "bg_field")
    check = rgba((16, 16), (15, 20, 40, 255))
    ImageDraw.Draw(check).line([(3, 8), (6, 12), (12, 3)], fill=(250, 220, 140, 255), width=2)
    save(check, "bg_checked")
    # The scroll bar: a track, thumbs and arrow buttons.
    save(gradient((16, 32), (20, 28, 55, 255), (20, 28, 55, 255)), "scroll_body")
    save(gradient((32, 16), (20, 28, 55, 255), (20, 28, 55, 255)), "scroll_body_horz")
    for name, colour in (("scroll_thumb", (110, 135, 190, 255)), ("scroll_thumb_1", (160, 185, 235, 255))):
        img = rgba((16, 32), (0, 0, 0, 0))
        ImageDraw.Draw(img).rounded_rectangle([2, 1, 13, 30], 4, fill=colour)
        save(img, name)
        save(img.transpose(Image.Transpose.ROTATE_90), name.replace("thumb", "thumb_horz"))
    for state, colour in (("up", (110, 135, 190, 255)), ("down", (160, 185, 235, 255))):
        img = rgba((16, 16), (30, 40, 70, 255))
        ImageDraw.Draw(img).polygon([(3, 11), (12, 11), (8, 4)], fill=colour)
        save(img, "arrow_up_" + state)
        save(img.transpose(Image.Transpose.FLIP_TOP_BOTTOM), "arrow_down_" + state)
        save(img.transpose(Image.Transpose.ROTATE_90), "arrow_left_" + state)
        save(img.transpose(Image.Transpose.ROTATE_270), "arrow_right_" + state)
    # The dialogs' glyphs.
    glyph("ok", lambda d: d.line([(2, 8), (6, 13), (14, 3)], fill=(140, 230, 140, 255), width=3))
    glyph("yes", lambda d: d.line([(2, 8), (6, 13), (14, 3)], fill=(140, 230, 140, 255), width=3))
    cross = lambda d: (d.line([(3, 3), (12, 12)], fill=(240, 130, 130, 255), width=3),
                       d.line([(12, 3), (3, 12)], fill=(240, 130, 130, 255), width=3))
    glyph("cancel", cross)
    glyph("no", cross)


if __name__ == "__main__":
    write_font("default", "Arial", 20, "DejaVuSans.ttf", 18)
    write_font("console", "Console", 20, "DejaVuSansMono.ttf", 17)
    skin()
