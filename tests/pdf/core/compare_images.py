"""Compares the images pdftool saved for a page (DIR/img-NNN.png, or any format Pillow reads) with poppler's pdfimages:
gray, RGB, Indexed and 1-bit images exactly, DCT within 3; CMYK and ICCBased images within 4
of pdfimages' TIFF samples converted by Little CMS (ImageCms) with the same profiles and
relative colorimetric intent. A picture in EXPECTED/img-NNN.png, where given, replaces
pdfimages' for that image. Prints each difference and exits 1; exits 0 when all agree."""
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageChops, ImageCms

pdf, page, ours, profiles = sys.argv[1], sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4])
expected = Path(sys.argv[5]) if len(sys.argv) > 5 else None

listing = subprocess.run(["pdfimages", "-list", "-f", page, "-l", page, pdf],
                         capture_output=True, text=True, check=True).stdout.splitlines()[2:]
ref = Path(tempfile.mkdtemp())
subprocess.run(["pdfimages", "-png", "-f", page, "-l", page, pdf, str(ref / "png")],
               capture_output=True, check=True)
subprocess.run(["pdfimages", "-tiff", "-f", page, "-l", page, pdf, str(ref / "tif")],
               capture_output=True, check=True)
cmyk_to_rgb = ImageCms.buildTransform(str(profiles / "default_cmyk.icc"),
                                      str(profiles / "default_rgb.icc"), "CMYK", "RGB",
                                      renderingIntent=1)
failures = 0
checked = 0
for line in listing:
    fields = line.split()
    num, kind, colour, enc = int(fields[1]), fields[2], fields[5], fields[8]
    if kind != "image":
        continue
    mine = next(iter(sorted(ours.glob(f"img-{num:03d}.*"))), None)
    if mine is None:
        print(f"image {num}: not saved")
        failures += 1
        continue
    a = Image.open(mine).convert("RGB")
    tolerance = 0
    if expected is not None and (expected / f"img-{num:03d}.png").exists():
        b = Image.open(expected / f"img-{num:03d}.png").convert("RGB")
    elif colour in ("cmyk", "icc"):
        b = Image.open(ref / f"tif-{num:03d}.tif")
        b = ImageCms.applyTransform(b, cmyk_to_rgb) if b.mode == "CMYK" else b.convert("RGB")
        tolerance = 4
    else:
        b = Image.open(ref / f"png-{num:03d}.png").convert("RGB")
        tolerance = 3 if enc == "jpeg" else 0
    if a.size != b.size:
        print(f"image {num}: size {a.size} against {b.size}")
        failures += 1
        continue
    worst = max(hi for _, hi in ImageChops.difference(a, b).getextrema())
    checked += 1
    if worst > tolerance:
        print(f"image {num} ({colour}, {enc}): differs by {worst} (allowed {tolerance})")
        failures += 1
print(f"{checked} images compared")
sys.exit(1 if failures or checked == 0 else 0)
