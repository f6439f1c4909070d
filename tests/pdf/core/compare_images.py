"""Compares the images pdftool saved for a page (DIR/img-NNN.png, or any format Pillow reads) with poppler's pdfimages:
gray, RGB, Indexed and 1-bit images exactly, DCT within 3; CMYK and ICCBased images within 4
(7 for DCT) of pdfimages' TIFF samples converted by Little CMS (ImageCms) with the same
profiles (the embedded one for ICCBased) and relative colorimetric intent. Soft masks, which pdfimages lists and pdftool does not save,
are skipped in the numbering; stencil masks are numbered but not compared. A picture in
EXPECTED/img-NNN.png, where given, replaces pdfimages' for that image. Prints each difference and exits 1; exits 0 when all agree."""
import io
import subprocess
import sys
import tempfile
from pathlib import Path

import pikepdf
from PIL import Image, ImageChops, ImageCms

pdf, page, ours, profiles = sys.argv[1], sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4])
expected = Path(sys.argv[5]) if len(sys.argv) > 5 else None

listing = subprocess.run(["pdfimages", "-list", "-f", page, "-l", page, pdf],
                         capture_output=True, text=True, check=True).stdout.splitlines()[2:]
# pdfimages' files go to a folder removed when the script ends, whichever way it ends.
ref_folder = tempfile.TemporaryDirectory()
ref = Path(ref_folder.name)
subprocess.run(["pdfimages", "-png", "-f", page, "-l", page, pdf, str(ref / "png")],
               capture_output=True, check=True)
subprocess.run(["pdfimages", "-tiff", "-f", page, "-l", page, pdf, str(ref / "tif")],
               capture_output=True, check=True)
cmyk_to_rgb = ImageCms.buildTransform(str(profiles / "default_cmyk.icc"),
                                      str(profiles / "default_rgb.icc"), "CMYK", "RGB",
                                      renderingIntent=1)
document = pikepdf.open(pdf)


def embedded_profile(number, generation):
    """The ICC profile of an ICCBased image (by object number), or None."""
    try:
        cs = document.get_object((number, generation)).get("/ColorSpace")
        if isinstance(cs, pikepdf.Array) and str(cs[0]) == "/ICCBased":
            return ImageCms.ImageCmsProfile(io.BytesIO(cs[1].read_bytes()))
    except Exception:
        pass
    return None


failures = 0
checked = 0
ordinal = -1
for line in listing:
    fields = line.split()
    num, kind, colour, enc = int(fields[1]), fields[2], fields[5], fields[8]
    # pdftool saves what a page draws (images and stencil masks), not soft masks.
    if kind in ("image", "stencil"):
        ordinal += 1
    if kind != "image":
        continue
    mine = next(iter(sorted(ours.glob(f"img-{ordinal:03d}.*"))), None)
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
        profile = embedded_profile(int(fields[10]), int(fields[11])) if colour == "icc" else None
        if profile is not None and b.mode in ("RGB", "CMYK", "L"):
            b = ImageCms.applyTransform(b, ImageCms.buildTransform(
                profile, str(profiles / "default_rgb.icc"), b.mode, "RGB", renderingIntent=1))
        elif b.mode == "CMYK":
            b = ImageCms.applyTransform(b, cmyk_to_rgb)
        else:
            b = b.convert("RGB")
        tolerance = 4 + (3 if enc == "jpeg" else 0)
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
