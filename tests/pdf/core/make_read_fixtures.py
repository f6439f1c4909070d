"""Writes the fixtures of the PDF reading tests into a folder: files made with pikepdf and
qpdf, and small hand-built files for the page-tree edge cases that no writer produces."""
import shutil
import subprocess
import sys
import zlib
from pathlib import Path

import pikepdf

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
from raw_pdf import raw_pdf  # noqa: E402  (the shared writer beside the tests' support code)

out = Path(sys.argv[1])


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
# Boxes given through references: an inherited MediaBox and the page's own CropBox.
(out / "indirect-box.pdf").write_bytes(raw_pdf({
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox 5 0 R >>",
    3: b"<< /Type /Page /Parent 2 0 R /CropBox 6 0 R >>",
    5: b"[0 0 300 400]",
    6: b"[10 10 200 300]"}, 1))
# A kid naming a free object and one naming no object at all: blank pages in their place.
(out / "missing.pdf").write_bytes(raw_pdf({
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R 5 0 R 4 0 R 40 0 R] /Count 4 >>",
    3: page % 101, 4: page % 102}, 1, size=6))
# A page listed twice, in another node than its first place; Count claims ten.
(out / "twice.pdf").write_bytes(raw_pdf({
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 10 >>",
    3: page % 103,
    4: b"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 5 0 R 3 0 R] /Count 9 >>",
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
pdf.pages[0].obj.Resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=pdf.make_indirect(
    pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                       BaseFont=pikepdf.Name.Helvetica))))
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
# Page-tree nesting: chains of inner nodes 100 and 300 deep, each holding its page.
for depth in (100, 300):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    for level in range(depth):
        objects[2 + level] = b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (3 + level)
    objects[2 + depth] = b"<< /Type /Page /MediaBox [0 0 50 50] >>"
    (out / f"deep{depth}.pdf").write_bytes(raw_pdf(objects, 1))


# One page drawing an image of each kind the image conversion handles, one after another in
# content order, and inline images with abbreviated keys and filters; small sizes.
def images_pdf():
    import io

    from PIL import Image

    pdf = pikepdf.new()
    page = pdf.add_blank_page(page_size=(200, 200))
    w, h = 7, 5
    gray8 = bytes((x * 37 + y * 11) & 0xFF for y in range(h) for x in range(w))
    rgb8 = bytes((x * 40 + c * 70 + y * 13) & 0xFF for y in range(h) for x in range(w) for c in range(3))
    cmyk8 = bytes((x * 30 + c * 60 + y * 17) & 0xFF for y in range(h) for x in range(w) for c in range(4))

    def packed(values, bits):
        rows = bytearray()
        for y in range(h):
            acc, n = 0, 0
            row = bytearray()
            for x in range(w):
                acc = (acc << bits) | values[y * w + x]
                n += bits
                if n == 8:
                    row.append(acc)
                    acc, n = 0, 0
            if n:
                row.append(acc << (8 - n))
            rows += row
        return bytes(rows)

    bits1 = packed([(x + y) & 1 for y in range(h) for x in range(w)], 1)
    bits4 = packed([(x * 3 + y) & 15 for y in range(h) for x in range(w)], 4)
    palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 20, 40, 60])
    index8 = bytes((x + y) % 4 for y in range(h) for x in range(w))
    index4 = packed([(x + 2 * y) % 4 for y in range(h) for x in range(w)], 4)
    jpeg = io.BytesIO()
    # A smooth picture without chroma subsampling: JPEG decoders then agree within rounding.
    smooth = bytes(min(255, x * 12 + c * 40 + y * 9) for y in range(8) for x in range(16)
                   for c in range(3))
    Image.frombytes("RGB", (16, 8), smooth).save(jpeg, "JPEG", quality=95, subsampling=0)
    icc = pdf.make_stream(Path("/usr/share/color/icc/ghostscript/default_rgb.icc").read_bytes())
    icc.N = 3
    specs = [
        ("gray8", gray8, pikepdf.Name.DeviceGray, 8, {}),
        ("gray4", bits4, pikepdf.Name.DeviceGray, 4, {}),
        ("gray1inv", bits1, pikepdf.Name.DeviceGray, 1, {"/Decode": pikepdf.Array([1, 0])}),
        ("rgb8", rgb8, pikepdf.Name.DeviceRGB, 8, {}),
        ("idx8", index8, pikepdf.Array([pikepdf.Name.Indexed, pikepdf.Name.DeviceRGB, 3,
                                        pikepdf.String(palette)]), 8, {}),
        ("idx4", index4, pikepdf.Array([pikepdf.Name.Indexed, pikepdf.Name.DeviceRGB, 3,
                                        pikepdf.String(palette)]), 4, {}),
        ("cmyk8", cmyk8, pikepdf.Name.DeviceCMYK, 8, {}),
        ("icc8", rgb8, pikepdf.Array([pikepdf.Name.ICCBased, icc]), 8, {}),
    ]
    xobjects = pikepdf.Dictionary()
    content = b""
    for i, (name, data, cs, bpc, extra) in enumerate(specs):
        image = pdf.make_stream(zlib.compress(data))
        image.Type = pikepdf.Name.XObject
        image.Subtype = pikepdf.Name.Image
        image.Width, image.Height = w, h
        image.ColorSpace = cs
        image.BitsPerComponent = bpc
        image.Filter = pikepdf.Name.FlateDecode
        for k, v in extra.items():
            image[k] = v
        xobjects["/" + name] = image
        content += b"q 20 0 0 20 %d %d cm /%s Do Q\n" % (10 + 22 * (i % 8), 10, name.encode())
    dct = pdf.make_stream(jpeg.getvalue())
    dct.Type = pikepdf.Name.XObject
    dct.Subtype = pikepdf.Name.Image
    dct.Width, dct.Height = 16, 8
    dct.ColorSpace = pikepdf.Name.DeviceRGB
    dct.BitsPerComponent = 8
    dct.Filter = pikepdf.Name.DCTDecode
    xobjects["/dct"] = dct
    content += b"q 20 0 0 20 10 40 cm /dct Do Q\n"
    # Inline images: abbreviated keys, colour spaces and filters.
    content += b"q 20 0 0 20 40 40 cm BI /W 7 /H 5 /CS /G /BPC 8 /F /AHx ID\n"
    content += gray8.hex().encode() + b">\nEI Q\n"
    content += b"q 20 0 0 20 70 40 cm BI /W 7 /H 5 /CS /RGB /BPC 8 /F /Fl ID\n"
    content += zlib.compress(rgb8) + b"\nEI Q\n"
    content += b"q 20 0 0 20 100 40 cm BI /W 7 /H 5 /CS [/Indexed /DeviceRGB 3 <%s>] /BPC 4 ID\n" % (
        palette.hex().encode())
    content += index4 + b"\nEI Q\n"
    page.Resources = pikepdf.Dictionary(XObject=xobjects)
    page.Contents = pdf.make_stream(content)
    pdf.save(out / "images.pdf")
    # poppler misplaces the data of binary inline images: their pictures as written.
    expected = out / "images-expected"
    expected.mkdir(exist_ok=True)
    Image.frombytes("RGB", (w, h), rgb8).save(expected / "img-010.png")
    indices = [(x + 2 * y) % 4 for y in range(h) for x in range(w)]
    Image.frombytes("RGB", (w, h), b"".join(palette[3 * i:3 * i + 3] for i in indices)).save(
        expected / "img-011.png")


images_pdf()
