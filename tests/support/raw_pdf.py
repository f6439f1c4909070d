"""Classic-table PDF files built from object bodies, for the tests' fixture scripts."""


def raw_pdf(objects, root=1, header=b"%PDF-1.4", size=None):
    """A file of the given object bodies (number -> bytes) with a classic cross-reference table;
    `size` overrides the trailer's /Size (and the table's length), which defaults to one past
    the highest object number."""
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
