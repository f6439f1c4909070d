"""Hasselblad 500: a CFA strip behind a 64-byte JPEG header whose entropy data are read as
byte-swapped 32-bit words, two Huffman-coded lengths per pair of pixels."""

import struct

from common import (BitWriter, Directory, base_tags, build_tiff, camera_tags, huffman_codes,
                    test_pattern, write_expect)

COUNTS = [0, 2, 1, 4, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0]
SYMBOLS = [6, 7, 5, 4, 8, 9, 10, 3, 11, 1, 2, 12, 0, 13, 14, 15, 16]


def jpeg_header(width, height):
    sof = b"\xff\xc3" + struct.pack(">HBHHB", 11, 16, height, width, 1) + b"\x01\x11\x00"
    sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00\x01\x00\x00"
    pad = 64 - 2 - len(sof) - len(sos) - 4
    com = b"\xff\xfe" + struct.pack(">H", pad + 2) + b"\0" * pad
    header = b"\xff\xd8" + com + sof + sos
    assert len(header) == 64
    return header


def encode(samples):
    codes = huffman_codes(COUNTS, SYMBOLS)
    out = BitWriter()
    h, w = samples.shape
    for r in range(h):
        predictor = [0x8000, 0x8000]
        for c in range(0, w, 2):
            pair = []
            for k in range(2):
                s = int(samples[r, c + k]) if c + k < w else predictor[k]
                diff = (s - predictor[k]) & 0xFFFF
                if diff >= 0x8000:
                    diff -= 0x10000
                predictor[k] = s
                pair.append(out.difference(diff))
            for length, _ in pair:
                out.put(*codes[length])
            for length, bits in pair:
                if length:
                    out.put(length, bits)
    data = bytearray(out.bytes(pad=0))
    data += b"\0" * (-len(data) % 4)
    for i in range(0, len(data), 4):
        data[i:i + 4] = data[i:i + 4][::-1]
    return bytes(data)


def generate(outdir):
    w, h = 31, 12  # an odd width: the surplus sample of each row is coded, not stored
    pattern = test_pattern(w, h, 12, seed=7) * 4 + 20000  # within 16 bits, smooth enough to code shorter than the strip
    strip = jpeg_header(w, h) + encode(pattern)
    assert len(strip) <= w * h * 2
    strip = strip.ljust(w * h * 2, b"\0")
    preview = Directory(base_tags(2, 2, 8, 3, 2) + camera_tags("Hasselblad", "Hasselblad 500 mech."),
                        [bytes(12)])
    raw = Directory(base_tags(w, h, 16, 1, 32803), [strip])
    (outdir / "hasselblad_500.tif").write_bytes(build_tiff([preview, raw]))
    write_expect(outdir / "hasselblad_500.expect", pattern)
    return ["hasselblad_500.tif"]
