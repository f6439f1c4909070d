"""Runs imgtool save (and convert where the table says so) over a table of sources, targets and
options, and judges every output with an independent decoder (Pillow, libtiff's tools):

  save_table.py IMGTOOL

Each row names a source, the output's extension, the command's options and what the output
must show: "same" (the source's picture; over white when the target keeps no alpha), "luma"
(grey levels 0.299 R + 0.587 G + 0.114 B of the source's colours) or the layout checks of
tiled TIFF and 1-bit PCX files. Prints one line per failure and exits 1 when there is any."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

TIMEOUT = 60


def run(argv):
    return subprocess.run(argv, capture_output=True, timeout=TIMEOUT)


def make_sources(d):
    """83 x 59 (odd sizes: tiles and PCX lines do not fall on round numbers)."""
    w, h = 83, 59
    rgb = Image.new("RGB", (w, h))
    rgb.putdata([((x * 3) % 256, (y * 4) % 256, 255 - (x * 3) % 256) for y in range(h)
                 for x in range(w)])
    rgb.save(os.path.join(d, "rgb.png"))
    # Alpha from 0 to 255 across, and half transparent in a band: the colours under it must
    # not show where the target keeps no alpha.
    rgba = rgb.copy()
    alpha = Image.linear_gradient("L").rotate(90).resize((w, h))
    rgba.putalpha(alpha)
    rgba.save(os.path.join(d, "rgba.png"))
    # A GIF whose key colour is green: its transparent pixels are green underneath.
    pal = Image.new("P", (w, h))
    pal.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 200, 10] + [0] * 756)
    pal.putdata([1 if (x // 10 + y // 10) % 3 == 0 else (x // 10) % 4 for y in range(h)
                 for x in range(w)])
    pal.save(os.path.join(d, "key.gif"), transparency=1)
    # Flat blocks of pure and mixed colours, for the grey levels (JPEG keeps flat blocks).
    blocks = Image.new("RGB", (64, 16))
    colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (200, 100, 50)]
    blocks.putdata([colours[x // 16] for y in range(16) for x in range(64)])
    blocks.save(os.path.join(d, "blocks.png"))
    blocks.quantize(4).save(os.path.join(d, "blocks-pal.png"))
    bw = Image.new("1", (w, h))
    bw.putdata([255 if (x // 5 + y // 5) % 2 else 0 for y in range(h) for x in range(w)])
    bw.save(os.path.join(d, "bw.png"))
    rgb.quantize(16).save(os.path.join(d, "pal4.bmp"))


def rgba_of(path):
    with Image.open(path) as im:
        return np.array(im.convert("RGBA")).astype(np.int32)


def over_white(rgba):
    a = rgba[..., 3:4]
    rgb = (rgba[..., :3] * a + 255 * (255 - a) + 127) // 255
    return np.dstack([rgb, np.full(a.shape, 255, np.int32)])


def luma(rgba):
    r, g, b = rgba[..., 0], rgba[..., 1], rgba[..., 2]
    return (r * 299 + g * 587 + b * 114 + 500) // 1000


def decoded(path, d):
    """The output as Pillow sees it; a TIFF through libtiff's tiff2rgba first."""
    if path.endswith(".tif"):
        ref = path + ".rgba.tif"
        r = run(["/usr/bin/tiff2rgba", "-c", "none", path, ref])
        if r.returncode != 0:
            raise RuntimeError("tiff2rgba: " + r.stderr.decode())
        return rgba_of(ref)
    if path.endswith(".pdf"):
        r = run(["/usr/bin/pdfimages", "-png", path, path + "-image"])
        if r.returncode != 0:
            raise RuntimeError("pdfimages: " + r.stderr.decode())
        return rgba_of(path + "-image-000.png")
    return rgba_of(path)


def premultiplied(rgba):
    a = rgba[..., 3:4]
    return np.dstack([(rgba[..., :3] * a + 127) // 255, a])


def judge_same(source, out, d, tol, keeps_alpha):
    e = rgba_of(os.path.join(d, source))
    a = decoded(out, d)
    if e.shape != a.shape:
        return "size %s, expected %s" % (a.shape[1::-1], e.shape[1::-1])
    # Kept alpha is judged premultiplied (tiff2rgba associates it); else over white.
    e, a = (premultiplied(e), premultiplied(a)) if keeps_alpha else (over_white(e), over_white(a))
    diff = np.abs(e - a).max(axis=2)
    if int(diff.max()) > tol:
        y, x = np.unravel_index(int(diff.argmax()), diff.shape)
        return "differs by %d at %d,%d: %s, expected %s" % (int(diff.max()), x, y,
                                                          list(a[y, x]), list(e[y, x]))
    return None


def judge_luma(source, out, d, tol):
    e = luma(rgba_of(os.path.join(d, source)))
    a = decoded(out, d)
    if a.shape[:2] != e.shape:
        return "size %s, expected %s" % (a.shape[1::-1], e.shape[::-1])
    spread = int((a[..., :3].max(axis=2) - a[..., :3].min(axis=2)).max())
    if spread > tol:
        return "not grey (samples %d apart)" % spread
    diff = np.abs(a[..., 1] - e)
    if int(diff.max()) > tol:
        y, x = np.unravel_index(int(diff.argmax()), diff.shape)
        return "grey %d at %d,%d, luma %d" % (a[y, x, 1], x, y, e[y, x])
    return None


def judge_tiles(out, d):
    """Tiles of multiples of 16 (tiffinfo), and the picture as tiff2rgba decodes it."""
    r = run(["/usr/bin/tiffinfo", out])
    text = r.stdout.decode() + r.stderr.decode()
    for line in text.splitlines():
        if "Tile Width" in line:
            words = line.replace(",", " ").split()
            sizes = [int(words[words.index("Width:") + 1]), int(words[words.index("Length:") + 1])]
            if any(s % 16 for s in sizes):
                return "tiles of %d x %d" % tuple(sizes)
            return None
    return "no tiles: " + text


def judge_pcx_lines(out):
    head = open(out, "rb").read(128)
    bpl = struct.unpack_from("<H", head, 66)[0]
    return None if bpl % 2 == 0 else "%d bytes per line" % bpl


# (source, output extension, options, judgement, tolerance). Judgements: "same" over white
# where the target keeps no alpha, "alpha" with the alpha kept, "luma", "tiles", "pcx-lines".
ROWS = [
    # A target without alpha lays the picture on white: JPEG, and BMP, TIFF, TGA, PCX and PNG
    # without --bpp 32.
    ("rgba.png", "jpg", [], "same", 24),
    ("rgba.png", "bmp", [], "same", 1),
    ("rgba.png", "tif", [], "same", 1),
    ("rgba.png", "tga", [], "same", 1),
    ("rgba.png", "pcx", [], "same", 1),
    ("rgba.png", "png", [], "same", 1),
    ("rgba.png", "bmp", ["--bpp", "32"], "alpha", 1),
    ("rgba.png", "tif", ["--bpp", "32"], "alpha", 1),
    # (JPEG smears the colour edges of the blocks; a green key colour is 255 from white.)
    ("key.gif", "jpg", [], "same", 80),
    ("key.gif", "bmp", [], "same", 0),
    ("key.gif", "tif", [], "same", 0),
    # Grey is luma whatever the order the target stores its samples in.
    ("blocks.png", "bmp", ["--gray"], "luma", 1),
    ("blocks.png", "bmp", ["--gray", "--bpp", "8"], "luma", 1),
    ("blocks.png", "tif", ["--gray"], "luma", 1),
    ("blocks.png", "tif", ["--gray", "--bpp", "8"], "luma", 1),
    ("blocks.png", "tga", ["--gray"], "luma", 1),
    ("blocks.png", "tga", ["--gray", "--bpp", "8"], "luma", 1),
    ("blocks.png", "png", ["--gray"], "luma", 1),
    ("blocks.png", "pcx", ["--gray"], "luma", 1),
    ("blocks.png", "jpg", ["--gray"], "luma", 3),
    ("blocks-pal.png", "tga", ["--rle", "--gray", "--bpp", "8"], "luma", 1),
    ("blocks-pal.png", "bmp", ["--gray", "--bpp", "8"], "luma", 1),
    ("blocks-pal.png", "tif", ["--gray", "--bpp", "8"], "luma", 1),
    # Tiled TIFF files that other readers decode.
    ("rgb.png", "tif", ["--tiff", "compression=5,tiles"], "tiles", 0),
    ("rgb.png", "tif", ["--tiff", "compression=5,tiles"], "same", 0),
    ("rgb.png", "tif", ["--tiff", "compression=8,predictor=2,tiles,one-strip"], "same", 0),
    ("rgb.png", "tif", ["--tiff", "compression=7,tiles"], "same", 40),
    # Pages of 1 and 4 bits into PDF.
    ("bw.png", "pdf", [], "same", 0),
    ("pal4.bmp", "pdf", [], "same", 0),
    # Bilevel PCX lines of an even number of bytes.
    ("bw.png", "pcx", ["--bpp", "1"], "pcx-lines", 0),
    ("bw.png", "pcx", ["--bpp", "1"], "same", 0),
]


def check(imgtool, d):
    failures = []
    for n, (source, ext, options, judgement, tol) in enumerate(ROWS):
        out = os.path.join(d, "out-%d.%s" % (n, ext))
        what = "save %s %s %s" % (source, " ".join(options), ext)
        r = run([imgtool, "save", os.path.join(d, source), out] + options)
        if r.returncode != 0:
            failures.append("%s: exit %d: %s" % (what, r.returncode, r.stderr.decode()))
            continue
        try:
            if judgement in ("same", "alpha"):
                why = judge_same(source, out, d, tol, judgement == "alpha")
            elif judgement == "luma":
                why = judge_luma(source, out, d, tol)
            elif judgement == "tiles":
                why = judge_tiles(out, d)
            else:
                why = judge_pcx_lines(out)
        except RuntimeError as e:
            why = str(e)
        if why:
            failures.append("%s: %s" % (what, why))
    # convert lays half-transparent pixels on white with --page as without it.
    outs = []
    for page in ([], ["--page", "1"]):
        out = os.path.join(d, "convert%s.gif" % ("-page" if page else ""))
        r = run([imgtool, "convert", os.path.join(d, "rgba.png"), out] + page)
        if r.returncode != 0:
            failures.append("convert %s: exit %d: %s" % (page, r.returncode, r.stderr.decode()))
            continue
        outs.append(rgba_of(out))
    if len(outs) == 2 and not np.array_equal(outs[0], outs[1]):
        diff = np.abs(outs[0] - outs[1]).max(axis=2)
        y, x = np.unravel_index(int(diff.argmax()), diff.shape)
        failures.append("convert rgba.png -> gif: --page 1 gives %s at %d,%d, without it %s" %
                        (list(outs[1][y, x]), x, y, list(outs[0][y, x])))
    return failures


def main():
    imgtool = os.path.abspath(sys.argv[1])
    d = tempfile.mkdtemp(prefix="save_table_")
    try:
        make_sources(d)
        failures = check(imgtool, d)
        for f in failures:
            print(f)
        print("%d rows, %d failures" % (len(ROWS) + 1, len(failures)))
        return 1 if failures else 0
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
