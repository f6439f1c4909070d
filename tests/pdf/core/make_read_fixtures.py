"""Writes the fixtures of the PDF reading tests into a folder: files made with pikepdf and
qpdf, and small hand-built files for the page-tree edge cases that no writer produces."""
import shutil
import subprocess
import sys
import zlib
from pathlib import Path

import pikepdf

out = Path(sys.argv[1])


def raw_pdf(objects, root, header=b"%PDF-1.4", size=None):
    """A classic-table file of the given object bodies (number -> bytes)."""
    data = bytearray(header + b"\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(data)
        data += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = size or max(objects) + 1
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        if number in offsets:
            data += b"%010d 00000 n \n" % offsets[number]
        else:
            data += b"0000000000 00000 f \n"
    data += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, xref)
    return bytes(data)


# Three pages of different sizes: one turned, one with a fractional crop box.
pdf = pikepdf.new()
for i in range(3):
    pdf.add_blank_page(page_size=(612 + i, 792 - i))
pdf.pages[1].Rotate = 90
pdf.pages[2].CropBox = [10.5, -3.5, 500.75, 700.25]
pdf.save(out / "plain.pdf")
plain = (out / "plain.pdf").read_bytes()

# Inheritance: boxes, rotation and resources from the ancestors, one page turned by -90.
pdf = pikepdf.new()
for _ in range(4):
    pdf.add_blank_page()
pages = [pdf.pages[i].obj for i in range(4)]
root = pdf.Root.Pages
root.MediaBox = [0, 0, 300, 400]
root.Rotate = 180
root.Resources = pikepdf.Dictionary(ProcSet=[pikepdf.Name.PDF])
inner = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Pages, Parent=root,
                                             Kids=pikepdf.Array([pages[1], pages[2]]), Count=2,
                                             CropBox=[10, 20, 250, 350], Rotate=90))
for p in pages:
    del p.MediaBox
    if "/Resources" in p:
        del p.Resources
pages[1].Parent = inner
pages[2].Parent = inner
pages[2].Rotate = -90
pages[3].MediaBox = [0, 0, 200, 100]
root.Kids = pikepdf.Array([pages[0], inner, pages[3]])
root.Count = 4
pdf.save(out / "inherit.pdf")

# qpdf variants of the plain file.
for name, args in [("objstm", ["--object-streams=generate"]), ("linear", ["--linearize"]),
                   ("qdf", ["--qdf"])]:
    subprocess.run(["qpdf", *args, str(out / "plain.pdf"), str(out / f"{name}.pdf")], check=True)
subprocess.run(["qpdf", "--object-streams=generate", str(out / "inherit.pdf"),
                str(out / "inherit-objstm.pdf")], check=True)

# Encrypted copies: RC4 revisions 2, 3 and 4 with user password "u" and owner password "o";
# one with a password outside ASCII; AES (revision 4).
with pikepdf.open(out / "plain.pdf") as src:
    for r in (2, 3, 4):
        src.save(out / f"r{r}.pdf",
                 encryption=pikepdf.Encryption(user="u", owner="o", R=r, aes=False,
                                                 metadata=False))
    src.save(out / "r3-latin.pdf",
             encryption=pikepdf.Encryption(user="\u00e9t\u00e9", owner="o", R=3, aes=False,
                                            metadata=False))
    src.save(out / "aes.pdf", encryption=pikepdf.Encryption(user="u", owner="o", R=4, aes=True))

# A copy written by another producer (indirect stream lengths, its own layout).
subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                "-dAutoRotatePages=/None", f"-sOutputFile={out / 'gs.pdf'}",
                str(out / "inherit.pdf")], check=True, stdout=subprocess.DEVNULL)

# 500 bytes before the header; version 9.9.
(out / "prefix.pdf").write_bytes(b"X" * 499 + b"\n" + plain)
assert plain.startswith(b"%PDF-1.")
(out / "version.pdf").write_bytes(b"%PDF-9.9" + plain[8:])

page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d 100] >>"
# The catalog names a single page.
(out / "single.pdf").write_bytes(raw_pdf({
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Page /MediaBox [0 0 123 456] /Rotate 270 >>"}, 1))
# A kid naming a free object and one naming no object at all: blank pages in their place.
(out / "missing.pdf").write_bytes(raw_pdf({
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R 5 0 R 4 0 R 40 0 R] /Count 4 >>",
    3: page % 101, 4: page % 102}, 1, size=6))
# A cycle (a node among its own kids) and a page listed twice; Count claims ten.
(out / "cycle.pdf").write_bytes(raw_pdf({
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 10 >>",
    3: page % 103,
    4: b"<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 3 0 R 5 0 R 4 0 R] /Count 9 >>",
    5: page % 105}, 1))

# Content: page 1 a mix of every kind of operand over two streams (one filtered), unknown
# operators inside BX/EX, an inline image; page 2 an array split across its two streams,
# an unknown operator between two instructions and an operand count that ends the content.
pdf = pikepdf.new()
for _ in range(2):
    pdf.add_blank_page(page_size=(200, 200))
first = (b"q 1 0 0 1 10.5 -20 cm 0.25 g BT /F1 12 Tf (Hello \\(world\\)\\n\\377) Tj "
         b"[(A) -120.5 <00ff41> 3] TJ ET /A#20B gs BX true false null zz EX\n")
second = (b"/Sh0 sh BX 5 /X 7 zz EX 0 0 m 10 10 l S "
          b"BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02EI\x04 EI Q /Tag <</MCID 3>> BDC EMC "
          b"[1 [2 3] 4] 0 d")
streams = [pikepdf.Stream(pdf, first), pikepdf.Stream(pdf, second)]
streams[1].write(zlib.compress(second), filter=pikepdf.Name.FlateDecode)
pdf.pages[0].obj.Contents = pikepdf.Array([pdf.make_indirect(s) for s in streams])
split = [pikepdf.Stream(pdf, b"1 0 0 RG BT [(a) 1"), pikepdf.Stream(pdf, b"(b)] TJ ET xx 0 g 1 2 re 0 0 m")]
pdf.pages[1].obj.Contents = pikepdf.Array([pdf.make_indirect(s) for s in split])
pdf.save(out / "content.pdf")
subprocess.run(["qpdf", "--object-streams=generate", str(out / "content.pdf"),
                str(out / "content-objstm.pdf")], check=True)
with pikepdf.open(out / "content.pdf") as src:
    src.save(out / "content-r3.pdf",
             encryption=pikepdf.Encryption(user="u", owner="o", R=3, aes=False, metadata=False))

# Hostile pages: page 2's content names a free object, page 3's stream claims more bytes than
# the file has; pages 1 and 4 are sound.
content = b"<< /Length 8 >>\nstream\n0 0 m S\n\nendstream"
(out / "badpage.pdf").write_bytes(raw_pdf({
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 7 0 R >>",
    4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 9 0 R >>",
    5: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 8 0 R >>",
    6: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents [7 0 R 7 0 R] >>",
    7: content,
    8: b"<< /Length 99999999 >>\nstream\n0 0 m S\nendstream"}, 1, size=10))
# Page-tree nesting: a chain of inner nodes 100 deep holds its page; 300 deep it is dropped.
for depth in (100, 300):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    for level in range(depth):
        objects[2 + level] = b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (3 + level)
    objects[2 + depth] = b"<< /Type /Page /MediaBox [0 0 50 50] >>"
    (out / f"deep{depth}.pdf").write_bytes(raw_pdf(objects, 1))
