"""Kodak in the set-up's directory form: DC25 (512-byte rows of which 501 are image) and a DCS
Pro SLR directory coded with Kodak 65000 (groups of 4-bit categories and differences read least
significant bit first from pairs of big-endian words)."""

import struct

import numpy as np

from common import (Directory, SHORT, Tag, base_tags, build_tiff, camera_tags, test_pattern,
                    write_expect)


def kodak65000(values):
    h, w = values.shape
    out = bytearray()
    for r in range(h):
        for col in range(0, w, 256):
            length = min(256, w - col)
            predictor = [0, 0]
            diffs, sizes = [], []
            for i in range(length):
                v = int(values[r, col + i])
                d = v - predictor[i & 1]
                predictor[i & 1] = v
                diffs.append(d)
                sizes.append(abs(d).bit_length())
            for i in range(0, length, 2):
                out.append(sizes[i] | ((sizes[i + 1] << 4) if i + 1 < length else 0))
            bits = []
            for d, n in zip(diffs, sizes):
                code = d if d >= 0 else d + (1 << n) - 1
                bits += [(code >> b) & 1 for b in range(n)]
            at = 0

            def take(n):
                nonlocal at
                v = 0
                for b in range(n):
                    v |= (bits[at] if at < len(bits) else 0) << b
                    at += 1
                return v
            if length & 7 == 4:
                out += struct.pack(">H", take(16))
            while at < len(bits):
                low, high = take(16), take(16)
                out += struct.pack(">HH", low, high)
    return bytes(out)


def first_directory(model):
    return Directory(base_tags(2, 2, 8, 3, 2) + camera_tags("Eastman Kodak Company", model), [bytes(12)])


def generate(outdir):
    rows = test_pattern(512, 4, 8, seed=40)
    raw = Directory(base_tags(512, 4, 8, 1, 32803), [rows.astype(np.uint8).tobytes()])
    (outdir / "kodak_dc25.tif").write_bytes(build_tiff([first_directory("KODAK DC25"), raw]))
    write_expect(outdir / "kodak_dc25.expect", rows[:, :501])
    values = test_pattern(20, 6, 12, seed=41)
    cfa = [Tag(33421, SHORT, [2, 2]), Tag(33422, 1, bytes([0, 1, 1, 2]))]
    raw = Directory(base_tags(20, 6, 16, 1, 32803, compression=65000) + cfa, [kodak65000(values)])
    (outdir / "kodak_dcs_pro_slr.tif").write_bytes(build_tiff([first_directory("DCS Pro SLR"), raw]))
    write_expect(outdir / "kodak_dcs_pro_slr.expect", values)
    return ["kodak_dc25.tif", "kodak_dcs_pro_slr.tif"]
