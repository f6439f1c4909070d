"""Writes the PDF fixtures of the imgtool page tests into a folder:
pages.pdf   three Letter pages, each with a coloured block of its own place and colour;
thumbs.pdf  two Letter pages, the first with a 4 x 3 thumbnail image (Flate-compressed) that
            differs from the page, the second without one."""
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
from raw_pdf import raw_pdf  # noqa: E402  (the shared writer beside the tests' support code)

out = Path(sys.argv[1])


def stream(body, extra=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(body), extra) + body + b"\nendstream"


def pages(contents, extras):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i, (body, extra) in enumerate(zip(contents, extras)):
        page, content = 10 + 2 * i, 11 + 2 * i
        kids.append(b"%d 0 R" % page)
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                         % content + extra + b" >>")
        objects[content] = stream(body)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    return objects


colours = [b"1 0 0", b"0 0.6 0", b"0 0 1"]
blocks = [colours[i] + b" rg %d %d 200 300 re f 0 0 0 rg 300 100 %d 50 re f"
          % (72 + 40 * i, 400 - 60 * i, 100 + 50 * i) for i in range(3)]
(out / "pages.pdf").write_bytes(raw_pdf(pages(blocks, [b""] * 3)))

# Rows of the thumbnail: red, green, blue, white / yellow, cyan, magenta, black / greys.
thumb = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,
               255, 255, 0, 0, 255, 255, 255, 0, 255, 0, 0, 0,
               32, 32, 32, 96, 96, 96, 160, 160, 160, 224, 224, 224])
objects = pages([blocks[0], blocks[1]], [b" /Thumb 30 0 R", b""])
objects[30] = stream(zlib.compress(thumb), b"/Width 4 /Height 3 /ColorSpace /DeviceRGB "
                     b"/BitsPerComponent 8 /Filter /FlateDecode")
(out / "thumbs.pdf").write_bytes(raw_pdf(objects))
