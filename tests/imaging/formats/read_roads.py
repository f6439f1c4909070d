"""Reads valid files that other encoders made through every road of imgtool and judges the
pictures against an independent decoder.

  read_roads.py IMGTOOL GROUP [--keep DIR] [--only NAME]
  read_roads.py - GROUP --keep DIR --make-only
  read_roads.py - GROUP --keep DIR --judge NAME PAGE ACTUAL

GROUP is one of the keys of CASES. Each case makes one input file at run time with Debian's
encoders (ImageMagick, GraphicsMagick, libvips, OpenCV, ffmpeg, Pillow, tifffile, libtiff
tools, exiftool, netpbm, cjpeg, gifsicle) and names the reference
decoder: "pillow" (Pillow reads the input), "tiff2rgba" (libtiff's tiff2rgba, read back by
Pillow), "djpeg" (libjpeg's
djpeg without smoothing), "magick" (ImageMagick's own reader, for layouts Pillow does not read) or "made" (the
picture the maker wrote beside the file, for a layout no decoder at hand reads). The input is
converted by "imgtool convert" without --page (the whole-file road) and with --page N (the
page-at-a-time road), into PNG and, for inputs with alpha, into TIFF, TGA and PCX as well; every
output must show the reference's picture: samples within the case's tolerance, alpha kept by
outputs that hold it, the picture laid on white by those that do not. Prints one line per
failure and exits 1 when there is any.

Another road's pictures are judged by the same table: --make-only makes the group's inputs in
DIR, and --judge compares ACTUAL (a PNG with alpha) with page PAGE (from 1) of case NAME's
reference."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
from PIL import Image, ImageSequence

MAGICK = "/usr/bin/convert-im6.q16"
TIMEOUT = 60


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, timeout=TIMEOUT, **kw)


def sh(command, cwd):
    r = subprocess.run(["/bin/sh", "-ec", command], cwd=cwd, capture_output=True,
                       timeout=TIMEOUT)
    if r.returncode != 0:
        raise RuntimeError("making input failed: %s\n%s" % (command, r.stderr.decode()))


# ---- source pictures -----------------------------------------------------------------------

def make_sources(d):
    """The pictures the cases encode: colour, grey, bilevel, alpha, few colours."""
    sh(MAGICK + " rose: -resize 64x48! rose.ppm", d)
    sh(MAGICK + " rose.ppm -colorspace gray gray.pgm", d)
    sh(MAGICK + " logo: -resize 96x72! -colorspace gray -threshold 50% bw.pbm", d)
    rose = np.array(Image.open(os.path.join(d, "rose.ppm")).convert("RGB"))
    h, w = rose.shape[:2]
    alpha = np.fromfunction(lambda y, x: (x * 255) // (w - 1), (h, w)).astype(np.uint8)
    alpha[:, :6] = 0
    alpha[:, -6:] = 255
    Image.fromarray(np.dstack([rose, alpha]), "RGBA").save(os.path.join(d, "rgba.png"))
    gray = np.array(Image.open(os.path.join(d, "gray.pgm")))
    Image.fromarray(np.dstack([gray, alpha]), "LA").save(os.path.join(d, "la.png"))
    # Four and sixteen colours in blocks, for the planar and packed palette layouts.
    for n in (4, 8, 16):
        pal = Image.new("P", (64, 48))
        colours = [(255, 0, 0), (0, 160, 0), (0, 0, 255), (250, 200, 10), (0, 200, 200),
                   (128, 0, 128), (90, 90, 90), (255, 255, 255), (0, 0, 0), (255, 128, 0),
                   (128, 255, 128), (20, 40, 60), (200, 100, 150), (60, 60, 200),
                   (180, 180, 0), (30, 120, 30)]
        flat = [c for rgb in colours[:n] for c in rgb]
        pal.putpalette(flat + [0] * (768 - len(flat)))
        pal.putdata([((x // 4) + (y // 12)) % n for y in range(48) for x in range(64)])
        pal.convert("RGB").save(os.path.join(d, "c%d.ppm" % n))
        pal.save(os.path.join(d, "c%d.png" % n))


# ---- the cases -----------------------------------------------------------------------------

def case(name, make, ref="pillow", tol=1, allow=0.0, alpha=False, pages=1):
    """One variant: `make` is a shell command run in the work folder that writes $OUT (the
    file's name is `name`); `tol` the largest sample difference, `allow` the share of pixels
    that may exceed it (lossy data); `alpha` adds TIFF and TGA outputs; `pages` the pages it
    has."""
    return dict(name=name, make=make, ref=ref, tol=tol, allow=allow, alpha=alpha, pages=pages)


M = MAGICK
PY = sys.executable


def ycbcr_tiff(h, v):
    """An uncompressed YCbCr TIFF with h x v subsampling (no encoder at hand writes one):
    the units of rose.ppm, Cb and Cr averaged over each unit."""
    def make(d, out):
        rgb = np.array(Image.open(os.path.join(d, "rose.ppm")).convert("RGB")).astype(float)
        height, width = rgb.shape[:2]
        r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
        y = 0.299 * r + 0.587 * g + 0.114 * b
        cb = (b - y) / 1.772 + 128
        cr = (r - y) / 1.402 + 128
        data = bytearray()
        for uy in range(0, height, v):
            for ux in range(0, width, h):
                data += bytes(int(round(y[uy + j, ux + i])) for j in range(v) for i in range(h))
                data.append(int(round(cb[uy:uy + v, ux:ux + h].mean())))
                data.append(int(round(cr[uy:uy + v, ux:ux + h].mean())))
        entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, None), (259, 3, 1, 1),
                   (262, 3, 1, 6), (273, 4, 1, None), (277, 3, 1, 3), (278, 3, 1, height),
                   (279, 4, 1, len(data)), (284, 3, 1, 1), (530, 3, 2, h | v << 16)]
        ifd_at = 8
        extra_at = ifd_at + 2 + 12 * len(entries) + 4
        data_at = extra_at + 6
        tiff = bytearray(struct.pack("<2sHI", b"II", 42, ifd_at))
        tiff += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            if tag == 258:
                value = extra_at
            elif tag == 273:
                value = data_at
            tiff += struct.pack("<HHII", tag, kind, count, value)
        tiff += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8) + data
        with open(os.path.join(d, out), "wb") as f:
            f.write(tiff)
    return make

# Correct JPEG decoders differ by their inverse DCT's rounding (and, for subsampled colour, by
# how they upsample it: the subsampled cases are judged by libjpeg's box upsampling, which
# ours uses; Pillow's libjpeg smooths).
def white_first_bmp(d, out):
    """A 1-bit BMP whose palette has white first (no encoder at hand writes one)."""
    bw = np.array(Image.open(os.path.join(d, "bw.pbm")).convert("L"))
    height, width = bw.shape
    stride = (width + 31) // 32 * 4
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            if not bw[y, x]:
                row[x // 8] |= 0x80 >> (x % 8)
        rows += row
    head = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(rows), 2835, 2835, 2, 2)
    palette = bytes([255, 255, 255, 0, 0, 0, 0, 0])
    offset = 14 + len(head) + len(palette)
    with open(os.path.join(d, out), "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset))
        f.write(head + palette + rows)


def bitfields_bmp(masks):
    """A 32-bit BI_BITFIELDS BMP of rose.ppm with the masks (red, green, blue), each channel
    stored in its mask's width (no encoder at hand writes 10-10-10); the expected picture keeps
    each channel's top eight bits."""
    def make(d, out):
        rgb = np.array(Image.open(os.path.join(d, "rose.ppm")).convert("RGB")).astype(np.uint32)
        height, width = rgb.shape[:2]
        words = np.zeros((height, width), np.uint32)
        expected = np.zeros((height, width, 3), np.uint8)
        for k, mask in enumerate(masks):
            shift = (mask & -mask).bit_length() - 1
            bits = bin(mask).count("1")
            value = (rgb[..., k] << bits) // 256 if bits > 8 else rgb[..., k] >> (8 - bits)
            words |= (value << shift).astype(np.uint32)
            expected[..., k] = value >> (bits - 8) if bits >= 8 else rgb[..., k]
        rows = words[::-1].astype("<u4").tobytes()
        head = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 3, len(rows), 2835, 2835,
                           0, 0) + struct.pack("<III", *masks)
        offset = 14 + len(head)
        with open(os.path.join(d, out), "wb") as f:
            f.write(struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset) + head + rows)
        Image.fromarray(expected, "RGB").save(os.path.join(d, out) + ".expected.png")
    return make


def float_gray_tiff(d, out):
    """A float32 grey TIFF of gray.pgm's levels as 0..1 (tifffile), and its expected picture."""
    import tifffile
    gray = np.array(Image.open(os.path.join(d, "gray.pgm"))).astype(np.float32) / 255
    tifffile.imwrite(os.path.join(d, out), gray, photometric="minisblack")
    Image.fromarray((gray * 255 + 0.5).astype(np.uint8), "L").save(
        os.path.join(d, out) + ".expected.png")


def jpeg_marker_tga(d, out):
    """A footerless 24-bit TGA whose first stored pixel is FF D8 FF, a JPEG marker's bytes."""
    im = Image.open(os.path.join(d, "rose.ppm")).convert("RGB")
    im.putpixel((0, im.size[1] - 1), (255, 216, 255))
    im.save(os.path.join(d, out))


def aspect_png(d, out):
    """rose.ppm as PNG with a pHYs chunk of unit 0: pixels twice as high as wide, no density."""
    im = Image.open(os.path.join(d, "rose.ppm"))
    im.save(os.path.join(d, out))
    with open(os.path.join(d, out), "rb") as f:
        b = f.read()
    phys = b"pHYs" + struct.pack(">IIB", 1, 2, 0)
    at = b.index(b"IDAT") - 4
    with open(os.path.join(d, out), "wb") as f:
        f.write(b[:at] + struct.pack(">I", 9) + phys + struct.pack(">I", zlib.crc32(phys)) + b[at:])


GM = "gm convert"
FFMPEG = "ffmpeg -loglevel error -y"
CV2 = PY + " -c \"import cv2; cv2.imwrite('$OUT', cv2.imread('rose.ppm'))\""
JPEG_TOL = dict(tol=6, allow=0.01)

CASES = {
    "png": [
        case("rgb8.png", M + " rose.ppm png24:$OUT"),
        case("rgb16.png", M + " rose.ppm -depth 16 png48:$OUT"),
        case("gray1.png", M + " bw.pbm -depth 1 -type grayscale png:$OUT"),
        case("gray4.png", M + " gray.pgm -depth 4 png:$OUT"),
        case("gray8.png", M + " gray.pgm png:$OUT"),
        case("gray16.png", M + " gray.pgm -depth 16 png:$OUT"),
        case("pal1.png", PY + " -c \"from PIL import Image; Image.open('bw.pbm')"
             ".convert('P').save('$OUT', bits=1)\""),
        # White first in the palette: a page's bits are turned over to put black first.
        case("pal1-white-first.png", PY + " -c \"from PIL import Image\n"
             "bw = Image.open('bw.pbm').convert('L')\n"
             "im = Image.new('P', bw.size); im.putpalette([255, 255, 255, 0, 0, 0])\n"
             "im.putdata([0 if v else 1 for v in bw.getdata()]); im.save('$OUT', bits=1)\""),
        case("pal4.png", "cp c16.png $OUT"),
        case("pal8.png", M + " rose.ppm png8:$OUT"),
        case("pal-trns.png", PY + " -c \"from PIL import Image; im = Image.open('c4.png'); "
             "im.info['transparency'] = 2; im.save('$OUT', transparency=bytes([255, 128, 0, 255]))\"",
             alpha=True),
        case("ga8.png", "cp la.png $OUT", alpha=True),
        case("ga16.png", M + " la.png -depth 16 png:$OUT", alpha=True),
        case("rgba8.png", "cp rgba.png $OUT", alpha=True),
        case("rgba16.png", M + " rgba.png -depth 16 png64:$OUT", alpha=True),
        case("aspect-phys.png", aspect_png),
        case("interlaced.png", M + " rose.ppm -interlace PNG png24:$OUT"),
        case("rgb-gm.png", GM + " rose.ppm png:$OUT"),
        case("rgb-vips.png", "vips pngsave rose.ppm $OUT"),
        case("rgba-vips.png", "vips pngsave rgba.png $OUT --compression 9", alpha=True),
        case("rgb-opencv.png", CV2),
        case("rgba-ffmpeg.png", FFMPEG + " -i rgba.png $OUT", alpha=True),
    ],
    "bmp": [
        case("bw1.bmp", "ppmtobmp -bpp 1 bw.pbm > $OUT"),
        case("bw1-white-first.bmp", white_first_bmp),
        case("pal4.bmp", M + " c16.png -type palette bmp3:$OUT"),
        case("pal8.bmp", M + " rose.ppm -colors 200 -type palette bmp3:$OUT"),
        case("rle4.bmp", M + " c16.png -type palette -compress RLE bmp3:$OUT"),
        case("rle8.bmp", M + " rose.ppm -colors 200 -type palette -compress RLE bmp3:$OUT"),
        case("rgb565.bmp", M + " rose.ppm -define bmp:subtype=RGB565 bmp:$OUT", tol=8),
        case("rgb555.bmp", M + " rose.ppm -define bmp:subtype=RGB555 bmp:$OUT", tol=8),
        case("rgb24.bmp", M + " rose.ppm bmp3:$OUT"),
        case("rgba-v5.bmp", M + " rgba.png bmp:$OUT", alpha=True),
        case("rgba-v4.bmp", M + " rgba.png -define bmp:format=bmp4 bmp:$OUT", alpha=True),
        case("topdown.bmp", PY + " -c \"import struct; from PIL import Image\n"
             "Image.open('rose.ppm').transpose(Image.FLIP_TOP_BOTTOM).save('$OUT')\n"
             "b = bytearray(open('$OUT', 'rb').read())\n"
             "h = struct.unpack_from('<i', b, 22)[0]; struct.pack_into('<i', b, 22, -h)\n"
             "open('$OUT', 'wb').write(b)\""),
        case("os2.bmp", "ppmtobmp -os2 rose.ppm > $OUT"),
        case("rgb-gm.bmp", GM + " rose.ppm bmp:$OUT"),
        case("rgb-ffmpeg.bmp", FFMPEG + " -i rose.ppm $OUT"),
        case("rgb-opencv.bmp", CV2),
        case("bitfields-101010.bmp", bitfields_bmp((0x3FF00000, 0x000FFC00, 0x000003FF)),
             ref="made"),
        case("bitfields-565-32.bmp", bitfields_bmp((0xF800, 0x07E0, 0x001F)), ref="made", tol=8),
    ],
    "tga": [
        case("rgb24.tga", M + " rose.ppm tga:$OUT"),
        case("rgb24-rle.tga", M + " rose.ppm -compress RLE tga:$OUT"),
        case("rgba32.tga", M + " rgba.png tga:$OUT", alpha=True),
        case("rgba32-top.tga", PY + " -c \"from PIL import Image; "
             "Image.open('rgba.png').save('$OUT', orientation=1)\"", alpha=True),
        case("rgba32-rle-top.tga", PY + " -c \"from PIL import Image; "
             "Image.open('rgba.png').save('$OUT', orientation=1, compression='tga_rle')\"",
             alpha=True),
        case("pal8.tga", PY + " -c \"from PIL import Image; Image.open('c16.png').save('$OUT')\""),
        case("pal8-rle.tga", M + " rose.ppm -colors 200 -type palette tga:$OUT"),
        case("gray8.tga", "pamtotga -mono -norle gray.pgm > $OUT"),
        case("gray8-rle.tga", "pamtotga -mono gray.pgm > $OUT"),
        case("rgb24-rle-top.tga", PY + " -c \"from PIL import Image; "
             "Image.open('rose.ppm').save('$OUT', orientation=1, compression='tga_rle')\""),
        # 16 bits of 1-5-5-5 with one attribute bit, bottom-up: the bit is how opaque.
        case("argb1555.tga", PY + " -c \"import struct\nfrom PIL import Image\n"
             "im = Image.open('rgba.png'); w, h = im.size; ref = Image.new('RGBA', (w, h))\n"
             "out = bytearray(struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, w, h, 16, 1))\n"
             "for y in range(h - 1, -1, -1):\n"
             "    for x in range(w):\n"
             "        r, g, b, a = im.getpixel((x, y))\n"
             "        v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3 | (0x8000 if a >= 128 else 0)\n"
             "        out += struct.pack('<H', v)\n"
             "        ref.putpixel((x, y), ((r >> 3) * 255 // 31, (g >> 3) * 255 // 31,\n"
             "                              (b >> 3) * 255 // 31, 255 if a >= 128 else 0))\n"
             "open('$OUT', 'wb').write(out)\n"
             "ref.save('$OUT.expected.png')\"", ref="made", alpha=True),
        # ffmpeg's rgb555: 16 bits, no attribute bits declared, the top bit clear: opaque.
        case("rgb555-ffmpeg.tga", FFMPEG + " -i rose.ppm -pix_fmt rgb555le $OUT", tol=8),
        case("rgb24-gm.tga", GM + " rose.ppm tga:$OUT"),
        case("rgb24-ffmpeg.tga", FFMPEG + " -i rose.ppm $OUT"),
        case("jpeg-marker.tga", jpeg_marker_tga),
    ],
    "pcx": [
        case("bw1.pcx", "ppmtopcx bw.pbm > $OUT"),
        case("c4-2planes.pcx", "ppmtopcx c4.ppm > $OUT"),
        case("c4-packed.pcx", "ppmtopcx -packed c4.ppm > $OUT", ref="magick"),
        case("c16-4planes.pcx", "ppmtopcx c16.ppm > $OUT"),
        case("c16-packed.pcx", "ppmtopcx -packed c16.ppm > $OUT", ref="magick"),
        case("pal8.pcx", M + " rose.ppm -colors 200 -type palette pcx:$OUT"),
        case("rgb24.pcx", M + " rose.ppm pcx:$OUT"),
        case("pages.dcx", M + " rose.ppm c4.png gray.pgm dcx:$OUT", ref="magick", pages=3),
        case("c8-3planes.pcx", "ppmtopcx -planes 3 c8.ppm > $OUT", ref="magick"),
        case("rgb24-gm.pcx", GM + " rose.ppm pcx:$OUT"),
        case("pages-gm.dcx", GM + " rose.ppm c4.png gray.pgm dcx:$OUT", ref="magick", pages=3),
    ],
    "gif": [
        case("pal.gif", M + " rose.ppm gif:$OUT"),
        case("gray.gif", M + " gray.pgm gif:$OUT"),
        case("interlaced.gif", M + " rose.ppm -interlace GIF gif:$OUT"),
        case("transparent.gif", M + " rgba.png -channel A -threshold 50% +channel gif:$OUT",
             alpha=True),
        # Frames smaller than the screen, placed apart, disposed to the background or not; the
        # last one reaches the screen's corner (the canvas is what the frames cover).
        case("anim-background.gif",
             M + " c4.png -crop 32x24+0+0 +repage f1.gif && "
             + M + " c16.png -crop 24x24+0+0 +repage f2.gif && "
             "gifsicle --logical-screen 64x48 --background '#ff0000' --disposal background "
             "--position 0,0 f1.gif --position 40,24 f2.gif > $OUT", pages=2),
        case("anim-none.gif",
             M + " c4.png -crop 32x24+0+0 +repage f1.gif && "
             + M + " c16.png -crop 24x24+0+0 +repage f2.gif && "
             "gifsicle --logical-screen 64x48 --background '#ff0000' --disposal none "
             "--position 0,0 f1.gif --position 40,24 f2.gif > $OUT", pages=2),
        case("anim-transparent.gif",
             M + " rgba.png -channel A -threshold 50% +channel -crop 40x30+0+0 +repage t1.gif && "
             + M + " c16.png -crop 24x24+0+0 +repage f2.gif && "
             "gifsicle --logical-screen 64x48 --disposal background "
             "--position 0,0 t1.gif --position 40,24 f2.gif > $OUT", pages=2, alpha=True),
        # Frames that leave the screen's far corner uncovered: the canvas is the screen.
        case("anim-screen.gif",
             M + " c4.png -crop 32x24+0+0 +repage f1.gif && "
             + M + " c16.png -crop 24x24+0+0 +repage f2.gif && "
             "gifsicle --logical-screen 64x48 --background '#ff0000' --disposal none "
             "--position 0,0 f1.gif --position 8,8 f2.gif > $OUT", pages=2),
        case("pal-gm.gif", GM + " rose.ppm gif:$OUT"),
        case("pal-ffmpeg.gif", FFMPEG + " -i rose.ppm $OUT"),
    ],
    "tiff": [
        case("none.tif", M + " rose.ppm -compress none tiff:$OUT"),
        case("packbits.tif", M + " rose.ppm -compress RLE tiff:$OUT"),
        case("lzw.tif", "tiffcp -c lzw none.tif $OUT", ref="tiff2rgba"),
        case("lzw-pred.tif", "tiffcp -c lzw:2 none.tif $OUT", ref="tiff2rgba"),
        case("zip-pred.tif", "tiffcp -c zip:2 none.tif $OUT", ref="tiff2rgba"),
        case("tiles.tif", "tiffcp -t -w 16 -l 16 -c lzw none.tif $OUT", ref="tiff2rgba"),
        case("planar.tif", "tiffcp -p separate none.tif $OUT", ref="tiff2rgba"),
        case("jpeg.tif", "tiffcp -c jpeg:r -r 16 none.tif $OUT", ref="tiff2rgba", **JPEG_TOL),
        case("bw-none.tif", M + " bw.pbm -compress none tiff:$OUT"),
        case("bw-packbits.tif", M + " bw.pbm -compress RLE tiff:$OUT"),
        case("bw-lzw.tif", M + " bw.pbm -compress LZW tiff:$OUT"),
        case("bw-g3.tif", M + " bw.pbm -compress Fax tiff:$OUT"),
        case("bw-g3-2d.tif", "tiffcp -c g3:2d bw-g3.tif $OUT", ref="tiff2rgba"),
        case("bw-g4.tif", M + " bw.pbm -compress Group4 tiff:$OUT"),
        case("bw-g4-lsb.tif", "tiffcp -f lsb2msb bw-g4.tif $OUT", ref="tiff2rgba"),
        case("bw-min-black.tif", "pnmtotiff -minisblack bw.pbm > $OUT"),
        case("bw-min-white.tif", "pnmtotiff -miniswhite bw.pbm > $OUT"),
        case("gray8.tif", M + " gray.pgm -compress LZW tiff:$OUT"),
        case("gray16.tif", M + " gray.pgm -depth 16 tiff:$OUT"),
        case("palette.tif", M + " rose.ppm -colors 200 -type palette tiff:$OUT"),
        case("rgb16.tif", M + " rose.ppm -depth 16 tiff:$OUT"),
        case("cmyk.tif", M + " rose.ppm -colorspace cmyk tiff:$OUT", ref="tiff2rgba", tol=2),
        case("ycbcr-2x2.tif", ycbcr_tiff(2, 2), ref="tiff2rgba"),
        case("ycbcr-2x1.tif", ycbcr_tiff(2, 1), ref="tiff2rgba"),
        case("rgba-unassoc.tif", M + " rgba.png tiff:$OUT", alpha=True),
        case("rgba-assoc.tif", M + " rgba.png -define tiff:alpha=associated tiff:$OUT",
             ref="tiff2rgba", alpha=True, tol=2),
        # Pillow turns a TIFF page as its Orientation tag says (tiff2rgba only flips).
        case("orient-6.tif", "cp none.tif $OUT && tiffset -s 274 6 $OUT"),
        case("orient-3.tif", "cp none.tif $OUT && tiffset -s 274 3 $OUT"),
        case("orient-8.tif", "cp none.tif $OUT && tiffset -s 274 8 $OUT"),
        case("pages.tif", M + " rose.ppm bw.pbm c4.png -compress LZW tiff:$OUT", pages=3),
        case("fax-pages.tif", "tiffcp bw-g4.tif bw-g3.tif $OUT", pages=2),
        case("float32-gray.tif", float_gray_tiff, ref="made"),
        case("unitless-tifffile.tif", PY + " -c \"import numpy, tifffile\nfrom PIL import Image\n"
             "tifffile.imwrite('$OUT', numpy.array(Image.open('rose.ppm')), photometric='rgb')\""),
        case("rgb-gm.tif", GM + " rose.ppm -compress LZW tiff:$OUT"),
        case("rgb-vips.tif", "vips tiffsave rose.ppm $OUT --compression deflate --predictor "
             "horizontal"),
        case("tiles-vips.tif", "vips tiffsave rose.ppm $OUT --tile --tile-width 16 "
             "--tile-height 16"),
        case("gray-vips.tif", "vips tiffsave gray.pgm $OUT --compression lzw"),
        case("rgb-opencv.tif", CV2),
    ],
    "jpeg": [
        case("s444.jpg", "cjpeg -sample 1x1 rose.ppm > $OUT", **JPEG_TOL),
        case("s422.jpg", "cjpeg -sample 2x1 rose.ppm > $OUT", ref="djpeg", **JPEG_TOL),
        case("s420.jpg", "cjpeg -sample 2x2 rose.ppm > $OUT", ref="djpeg", **JPEG_TOL),
        case("progressive.jpg", "cjpeg -progressive rose.ppm > $OUT", ref="djpeg", **JPEG_TOL),
        case("gray.jpg", "cjpeg -grayscale rose.ppm > $OUT", **JPEG_TOL),
        case("restart.jpg", "cjpeg -restart 1 rose.ppm > $OUT", ref="djpeg", **JPEG_TOL),
        case("cmyk.jpg", M + " rose.ppm -colorspace cmyk jpg:$OUT", **JPEG_TOL),
        case("exif-unitless.jpg", "cjpeg rose.ppm > $OUT && exiftool -q -overwrite_original "
             "-EXIF:ResolutionUnit=None -EXIF:XResolution=1 -EXIF:YResolution=1 $OUT",
             ref="djpeg", **JPEG_TOL),
        case("gm.jpg", GM + " rose.ppm jpeg:$OUT", ref="djpeg", **JPEG_TOL),
        case("vips.jpg", "vips jpegsave rose.ppm $OUT", ref="djpeg", **JPEG_TOL),
        case("opencv.jpg", CV2, ref="djpeg", **JPEG_TOL),
        case("ffmpeg.jpg", FFMPEG + " -i rose.ppm -q:v 2 $OUT", ref="djpeg", **JPEG_TOL),
    ],
}

# Some inputs are made from others: these are made first in their group.
PREREQUISITES = {"tiff": ["none.tif", "bw-g3.tif", "bw-g4.tif"]}


# ---- the judge -----------------------------------------------------------------------------

def frame_rgba(frame):
    """One frame as RGBA samples of 8 bits; Pillow's own conversion clips 16-bit grey."""
    if frame.mode in ("I;16", "I;16B", "I;16L", "I"):
        grey = (np.array(frame).astype(np.int64) >> 8).clip(0, 255).astype(np.int32)
        return np.dstack([grey, grey, grey, np.full(grey.shape, 255, np.int32)])
    return np.array(frame.convert("RGBA")).astype(np.int32)


def frames_of(path):
    with Image.open(path) as im:
        return [frame_rgba(f) for f in ImageSequence.Iterator(im)]


def reference(c, path, d):
    """The expected pictures (RGBA arrays), one per page."""
    if c["ref"] == "pillow":
        return frames_of(path)
    if c["ref"] == "djpeg":
        ppm = os.path.join(d, "ref-%s.ppm" % c["name"])
        r = run(["/usr/bin/djpeg", "-nosmooth", "-outfile", ppm, path])
        if r.returncode != 0:
            raise RuntimeError("djpeg: " + r.stderr.decode())
        return frames_of(ppm)
    if c["ref"] == "tiff2rgba":
        # Every directory, as RGBA with associated alpha; the fill order the input's header
        # named is copied over and means nothing for 8-bit samples, but Pillow refuses it.
        rgba = os.path.join(d, "ref-%s.tif" % c["name"])
        r = run(["/usr/bin/tiff2rgba", "-c", "none", path, rgba])
        if r.returncode != 0:
            raise RuntimeError("tiff2rgba: " + r.stderr.decode())
        for page in range(c["pages"]):
            run(["/usr/bin/tiffset", "-d", str(page), "-s", "266", "1", rgba])
        return frames_of(rgba)
    if c["ref"] == "made":
        return frames_of(path + ".expected.png")
    ref = os.path.join(d, "ref-%s.png" % c["name"])
    r = run([MAGICK, path, ref])
    if r.returncode != 0:
        raise RuntimeError("convert: " + r.stderr.decode())
    if c["pages"] == 1:
        return frames_of(ref)
    base = ref[:-4]
    return [frames_of("%s-%d.png" % (base, i))[0] for i in range(c["pages"])]


def over_white(rgba):
    a = rgba[..., 3:4]
    rgb = (rgba[..., :3] * a + 255 * (255 - a) + 127) // 255
    return np.dstack([rgb, np.full(a.shape, 255, np.int32)])


def premultiplied(rgba):
    a = rgba[..., 3:4]
    return np.dstack([(rgba[..., :3] * a + 127) // 255, a])


def differs(expected, actual, keeps_alpha, tol, allow):
    """None when the pictures agree, else the reason."""
    if expected.shape != actual.shape:
        return "size %s, expected %s" % (actual.shape[1::-1], expected.shape[1::-1])
    if keeps_alpha:
        e, a = premultiplied(expected), premultiplied(actual)
    else:
        e, a = over_white(expected), over_white(actual)
    diff = np.abs(e - a).max(axis=2)
    bad = int((diff > tol).sum())
    if bad > allow * diff.size:
        y, x = np.unravel_index(int(diff.argmax()), diff.shape)
        return "%d of %d pixels differ by more than %d (max %d at %d,%d: %s, expected %s)" % (
            bad, diff.size, tol, int(diff.max()), x, y, list(actual[y, x]), list(expected[y, x]))
    return None


# Outputs that hold alpha; the others show the picture over white.
KEEPS_ALPHA = ("png", "tif", "tga")


def check(c, imgtool, d):
    path = os.path.join(d, c["name"])
    expected = reference(c, path, d)
    if len(expected) < c["pages"]:
        return ["%s: the reference has %d pages" % (c["name"], len(expected))]
    failures = []
    outputs = ["png", "tif", "tga", "pcx"] if c["alpha"] else ["png"]
    roads = [(None, 1)] + [(n, n) for n in range(1, c["pages"] + 1)]
    for page_option, page in roads:
        for ext in outputs:
            out = os.path.join(d, "out-%s-%s.%s" % (c["name"], page_option or "whole", ext))
            argv = [imgtool, "convert", path, out]
            if page_option is not None:
                argv += ["--page", str(page_option)]
            road = "--page %d" % page_option if page_option else "whole file"
            what = "%s (%s) -> %s" % (c["name"], road, ext)
            r = run(argv, env=dict(os.environ, TSL_HEADLESS="1"))
            if r.returncode != 0:
                failures.append("%s: exit %d: %s" % (what, r.returncode, r.stderr.decode()))
                continue
            # The page asked for, or the first: the output's first picture.
            why = differs(expected[page - 1], frames_of(out)[0], ext in KEEPS_ALPHA, c["tol"],
                          c["allow"])
            if why:
                failures.append("%s: %s" % (what, why))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("imgtool")
    parser.add_argument("group", choices=sorted(CASES))
    parser.add_argument("--keep")
    parser.add_argument("--only")
    parser.add_argument("--make-only", action="store_true")
    parser.add_argument("--judge", nargs=3, metavar=("NAME", "PAGE", "ACTUAL"))
    args = parser.parse_args()
    if args.judge:
        name, page, actual = args.judge
        c = [c for c in CASES[args.group] if c["name"] == name][0]
        why = differs(reference(c, os.path.join(args.keep, name), args.keep)[int(page) - 1],
                      frames_of(actual)[0], True, c["tol"], c["allow"])
        print("%s page %s: %s" % (name, page, why or "same picture"))
        return 1 if why else 0
    d = args.keep or tempfile.mkdtemp(prefix="read_roads_")
    os.makedirs(d, exist_ok=True)
    try:
        make_sources(d)
        cases = CASES[args.group]
        first = PREREQUISITES.get(args.group, [])
        ordered = [c for n in first for c in cases if c["name"] == n] + \
                  [c for c in cases if c["name"] not in first]
        for c in ordered:
            if callable(c["make"]):
                c["make"](d, c["name"])
            else:
                sh(c["make"].replace("$OUT", c["name"]), d)
        if args.make_only:
            return 0
        failures = []
        checked = 0
        for c in cases:
            if args.only and c["name"] != args.only:
                continue
            failures += check(c, os.path.abspath(args.imgtool), d)
            checked += 1
        for f in failures:
            print(f)
        print("%s: %d cases, %d failures" % (args.group, checked, len(failures)))
        return 1 if failures or checked == 0 else 0
    finally:
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
