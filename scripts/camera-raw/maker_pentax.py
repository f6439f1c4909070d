"""Pentax: *ist D (16-bit words), *ist DS (packed 12-bit) and K10D (Huffman-coded rows), each
with a maker note giving black (0x200) and white balance (0x201)."""

import numpy as np

from common import (BitWriter, Directory, SHORT, Tag, UNDEFINED, base_tags, build_tiff,
                    camera_tags, huffman_codes, maker_note, pack_b16, pack_p12, test_pattern,
                    write_expect)

K10D_COUNTS = [0, 2, 3, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0]
K10D_SYMBOLS = [3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, 12]
K10D_CODED = 3936
K10D_WIDTH = 3896


def note():
    return maker_note([Tag(0x200, SHORT, [64, 66, 62, 64]), Tag(0x201, SHORT, [400, 256, 260, 300])],
                      head=b"AOC\0MM")


def cfa_tags():
    return [Tag(33421, SHORT, [2, 2]), Tag(33422, 1, bytes([0, 1, 1, 2]))]


def file_of(model, width, height, bits, strip):
    raw = Directory(base_tags(width, height, bits, 1, 32803) + camera_tags("PENTAX Corporation ", model)
                    + cfa_tags() + [note()], [strip])
    preview = Directory(base_tags(2, 2, 8, 3, 2), [bytes(12)])
    return build_tiff([raw, preview], big_endian=True)


def encode_k10d(samples):
    codes = huffman_codes(K10D_COUNTS, K10D_SYMBOLS)
    out = BitWriter()
    vertical = [[0, 0], [0, 0]]
    horizontal = [0, 0]
    for row in range(samples.shape[0]):
        for col in range(K10D_CODED):
            s = int(samples[row, col])
            if col < 2:
                diff = s - vertical[row & 1][col]
                vertical[row & 1][col] = s
                horizontal[col] = s
            else:
                diff = s - horizontal[col & 1]
                horizontal[col & 1] = s
            length, bits = out.difference(diff)
            out.put(*codes[length])
            if length:
                out.put(length, bits)
    return out.bytes()


def generate(outdir):
    written = []
    w, h = 16, 8
    pattern = test_pattern(w, h, 12, seed=3)
    for name, model, bits, strip in (
            ("pentax_ist_d", "PENTAX *ist D ", 16, pack_b16(pattern)),
            ("pentax_ist_ds", "PENTAX *ist DS ", 12, pack_p12(pattern))):
        (outdir / f"{name}.tif").write_bytes(file_of(model, w, h, bits, strip))
        write_expect(outdir / f"{name}.expect", pattern)
        written.append(f"{name}.tif")
    rows = 4
    wide = test_pattern(K10D_CODED, rows, 12, seed=4)
    strip = encode_k10d(wide)
    (outdir / "pentax_k10d.tif").write_bytes(file_of("PENTAX K10D ", K10D_CODED, rows, 12, strip))
    write_expect(outdir / "pentax_k10d.expect", wide[:, :K10D_WIDTH])
    written.append("pentax_k10d.tif")
    return written
