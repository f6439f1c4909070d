#!/usr/bin/python3
"""The PDF read row's reference and its input files (scripts/bench).

  pdf_read_reference.py make FOLDER   writes FOLDER/text.pdf (300 text-like pages of about 1600
                                      instructions each, Flate content) and FOLDER/text-objstm.pdf
                                      (the same with object streams)
  pdf_read_reference.py FILE...       opens every file, parses every page's content into its
                                      operators with pikepdf and prints "instructions N", the
                                      same work and the same line as bench/pdf_read
"""
import random
import sys
import zlib

import pikepdf


def make(folder):
    random.seed(7)
    pdf = pikepdf.new()
    for p in range(300):
        pdf.add_blank_page(page_size=(612, 792))
        lines = [b"q 0.1 0 0 0.1 0 0 cm BT /F1 10 Tf 12 TL 72 720 Td"]
        for _ in range(400):
            words = b" ".join(bytes(random.choice(b"abcdefghij") for _ in range(5))
                              for _ in range(6))
            lines.append(b"(" + words + b") Tj T* [(Ab) -250 (cd) 120.5 (ef)] TJ 0.5 g")
        lines.append(b"ET 1 0 0 RG 2 w 10 10 m 500 700 l S Q")
        stream = pikepdf.Stream(pdf, zlib.compress(b"\n".join(lines)))
        stream.Filter = pikepdf.Name.FlateDecode
        pdf.pages[p].obj.Contents = pdf.make_indirect(stream)
    pdf.save(folder + "/text.pdf")
    pdf.save(folder + "/text-objstm.pdf", object_stream_mode=pikepdf.ObjectStreamMode.generate)


def read(files):
    instructions = 0
    for name in files:
        with pikepdf.open(name) as pdf:
            for page in pdf.pages:
                instructions += len(pikepdf.parse_content_stream(page))
    print("instructions %d" % instructions)


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        make(argv[2])
    elif len(argv) > 1 and not argv[1].startswith("-"):
        read(argv[1:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
