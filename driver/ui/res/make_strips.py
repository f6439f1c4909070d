#!/usr/bin/python3
"""Draws the settings interface's 13 image strips (PNG, one row of equally wide icons each).

usage: make_strips.py OUT_DIR   (writes OUT_DIR/strip-NN.png for strips 0-12)

The strips are committed; run this after changing a drawing. Strip numbers, icon widths and
counts are the ones the interface names in its icon descriptors.
"""
import os
import sys

from PIL import Image, ImageDraw

INK = (40, 40, 40, 255)
GREY = (150, 150, 150, 255)
PAPER = (255, 255, 255, 255)
BLUE = (40, 100, 190, 255)
GREEN = (60, 150, 70, 255)
RED = (200, 50, 40, 255)
YELLOW = (235, 190, 40, 255)


def strip(width, height, count):
    image = Image.new("RGBA", (width * count, height), (0, 0, 0, 0))
    return image, ImageDraw.Draw(image)


def page(draw, x, y, w, h, fill=PAPER, outline=INK):
    draw.rectangle([x, y, x + w - 1, y + h - 1], fill=fill, outline=outline)


def folder(draw, x, y, s, colour=YELLOW, outline=INK):
    draw.rectangle([x + 1, y + s // 4, x + s - 2, y + s - 3], fill=colour, outline=outline)
    draw.rectangle([x + 1, y + s // 4 - 2, x + s // 2, y + s // 4], fill=colour, outline=outline)


def strip0():
    # 16 px: browse/macro button, its disabled form, the "Browse..." menu item, the picture
    # Browse button, the form manager.
    image, d = strip(16, 16, 5)
    folder(d, 0, 0, 16)
    folder(d, 16, 0, 16, colour=(210, 210, 210, 255), outline=GREY)
    folder(d, 32, 0, 16, colour=(250, 220, 120, 255))
    d.rectangle([49, 3, 62, 13], fill=(170, 210, 240, 255), outline=INK)
    d.polygon([(50, 12), (54, 7), (58, 11), (61, 8), (61, 12)], fill=GREEN)
    page(d, 66, 1, 9, 12)
    page(d, 70, 3, 9, 12)
    d.line([72, 7, 77, 7], fill=GREY)
    d.line([72, 10, 77, 10], fill=GREY)
    return image


def page_list_icon(d, x, i, s):
    # Page set-up, file format, adjustments, watermark, output, post-processing, load, save,
    # advanced, About.
    if i == 0:
        page(d, x + 5, 2, 12, 17)
    elif i == 1:
        page(d, x + 4, 2, 13, 17)
        d.rectangle([x + 6, 5, x + 14, 10], fill=BLUE)
        d.text((x + 6, 11), "F", fill=INK)
    elif i == 2:
        page(d, x + 3, 3, 16, 16)
        d.line([x + 3, 3, x + 18, 18], fill=RED, width=2)
    elif i == 3:
        page(d, x + 4, 2, 14, 18)
        d.text((x + 7, 6), "W", fill=(90, 90, 200, 255))
    elif i == 4:
        folder(d, x, 1, s)
    elif i == 5:
        d.polygon([(x + 3, 4), (x + 18, 11), (x + 3, 18)], fill=GREEN, outline=INK)
    elif i == 6:
        folder(d, x, 1, s)
        d.polygon([(x + 11, 6), (x + 16, 12), (x + 6, 12)], fill=BLUE)
    elif i == 7:
        d.rectangle([x + 3, 3, x + 18, 18], fill=BLUE, outline=INK)
        d.rectangle([x + 6, 3, x + 15, 9], fill=PAPER, outline=INK)
    elif i == 8:
        d.ellipse([x + 3, 3, x + 18, 18], fill=GREY, outline=INK)
        d.ellipse([x + 8, 8, x + 13, 13], fill=PAPER, outline=INK)
    else:
        d.ellipse([x + 2, 2, x + 19, 19], fill=BLUE, outline=INK)
        d.rectangle([x + 10, 9, x + 11, 16], fill=PAPER)
        d.rectangle([x + 10, 5, x + 11, 6], fill=PAPER)


def strip1():
    image, d = strip(22, 22, 10)
    for i in range(10):
        page_list_icon(d, i * 22, i, 22)
    return image


def strip2():
    # 16 px watermark style buttons: bold, italic, underline, frame, then the alignments.
    image, d = strip(16, 16, 8)
    for i, letter in enumerate("BIU"):
        d.text((i * 16 + 4, 2), letter, fill=INK)
    d.line([2 * 16 + 4, 13, 2 * 16 + 11, 13], fill=INK)
    d.rectangle([3 * 16 + 2, 2, 3 * 16 + 13, 13], outline=INK)
    for i in range(4, 8):
        x = i * 16
        for row in range(3, 14, 3):
            length = 11 if row % 2 else 7
            left = {4: 2, 5: 8 - length // 2, 6: 13 - length, 7: 2}[i]
            d.line([x + left, row, x + left + (11 if i == 7 else length), row], fill=INK)
    return image


def preview_pages(width, height, portrait):
    # Ten base pictures by colour class, grey and dither, then the crop and watermark overlays.
    image, d = strip(width, height, 12)
    pw, ph = (width * 2 // 3, height - 20) if portrait else (width - 24, height * 2 // 3)
    for i in range(10):
        x = i * width + (width - pw) // 2
        y = (height - ph) // 2
        page(d, x, y, pw, ph)
        # The picture on the page: its shades tell the depth apart.
        levels = [2, 2, 4, 4, 16, 16, 256, 256, 256, 256][i]
        grey = i in (0, 1, 2, 3, 6)
        band_w = pw - 16
        for k in range(band_w):
            v = int(round((k / max(1, band_w - 1)) * (levels - 1))) * 255 // (levels - 1)
            colour = (v, v, v, 255) if grey else (v, 120, 255 - v, 255)
            d.line([x + 8 + k, y + 10, x + 8 + k, y + 10 + ph // 4], fill=colour)
        if i % 2 == 1 and levels < 256:
            for k in range(0, band_w, 2):
                d.point((x + 8 + k, y + 12 + ph // 4), fill=INK)
        for row in range(y + ph // 4 + 20, y + ph - 8, 7):
            d.line([x + 8, row, x + pw - 9, row], fill=GREY)
    x = 10 * width + (width - pw) // 2
    y = (height - ph) // 2
    for cx, cy, dx, dy in ((x, y, 1, 1), (x + pw - 1, y, -1, 1), (x, y + ph - 1, 1, -1),
                           (x + pw - 1, y + ph - 1, -1, -1)):
        d.line([cx, cy, cx + 8 * dx, cy], fill=RED, width=2)
        d.line([cx, cy, cx, cy + 8 * dy], fill=RED, width=2)
    x = 11 * width + width // 2
    d.text((x - 20, height // 2 - 6), "STAMP", fill=(200, 60, 60, 200))
    return image


def background(width, height, portrait, pages):
    # Pages stacked behind the page picture: multi-page or appended output.
    image, d = strip(width, height, 1)
    pw, ph = (width * 2 // 3, height - 20) if portrait else (width - 24, height * 2 // 3)
    for k in range(pages, 0, -1):
        page(d, (width - pw) // 2 + 4 * k, (height - ph) // 2 - 4 * k + 4, pw, ph - 4,
             fill=(235, 235, 235, 255), outline=GREY)
    return image


def product(width, height):
    image, d = strip(width, height, 1)
    cx, cy = width // 2, height // 2
    d.rectangle([cx - 40, cy - 10, cx + 40, cy + 30], fill=(200, 200, 200, 255), outline=INK)
    page(d, cx - 25, cy - 45, 50, 40)
    page(d, cx - 25, cy + 20, 50, 35)
    d.rectangle([cx - 18, cy + 28, cx + 18, cy + 34], fill=BLUE)
    d.ellipse([cx + 26, cy - 4, cx + 32, cy + 2], fill=GREEN)
    return image


def strip10():
    # 16 px header icons: the ten page-list pictures drawn small.
    image = strip1().resize((160, 16), Image.LANCZOS)
    return image


def strip11():
    image, d = strip(22, 22, 2)
    page(d, 6, 2, 11, 17)
    page(d, 22 + 2, 6, 17, 11)
    d.line([5 + 4, 6, 14, 6], fill=GREY)
    d.line([22 + 5, 9, 22 + 16, 9], fill=GREY)
    return image


def strip12():
    return product(32 * 4, 32 * 4).resize((32, 32), Image.LANCZOS)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    strips = [
        strip0(),
        strip1(),
        strip2(),
        preview_pages(110, 140, True),
        product(122, 150),
        background(110, 140, True, 2),
        preview_pages(134, 110, False),
        background(110, 140, True, 4),
        background(134, 110, False, 2),
        background(134, 110, False, 4),
        strip10(),
        strip11(),
        strip12(),
    ]
    for number, image in enumerate(strips):
        image.save(os.path.join(out, "strip-%02d.png" % number), optimize=True)


if __name__ == "__main__":
    main()
