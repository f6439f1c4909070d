"""Sony: DSC-R1 (16-bit words in the byte order opposite to the file's), DSC-V3 (rows
enciphered with the Sony keystream, dark columns before the left margin), DSLR-A200 (ARW
bitstream) and DSLR-A700 (ARW2 packed 12-bit, private white balance and SR2 white balance)."""

import struct

import numpy as np

from common import (BitWriter, Directory, LONG, SHORT, Tag, UNDEFINED, base_tags, build_tiff,
                    camera_tags, directory_at, test_pattern, write_expect)

MASK = 0xFFFFFFFF


class Keystream:
    """The keystream recipe: 127 seeded words, then w[p] = w[p+1] ^ w[p+65] (mod 128)."""

    def __init__(self, key):
        pad = [0] * 128
        x = key
        for p in range(4):
            x = (x * 48828125 + 1) & MASK
            pad[p] = x
        pad[3] = ((pad[3] << 1) | ((pad[0] ^ pad[2]) >> 31)) & MASK
        for p in range(4, 127):
            pad[p] = (((pad[p - 4] ^ pad[p - 2]) << 1) | ((pad[p - 3] ^ pad[p - 1]) >> 31)) & MASK
        self.pad, self.p = pad, 127

    def apply(self, data):
        out = bytearray(data)
        for i in range(len(out) // 4):
            p = self.p
            self.pad[p & 127] = self.pad[(p + 1) & 127] ^ self.pad[(p + 65) & 127]
            w = self.pad[p & 127]
            for b in range(4):
                out[4 * i + b] ^= (w >> (24 - 8 * b)) & 0xFF
            self.p += 1
        return bytes(out)


def cfa_tags():
    return [Tag(33421, SHORT, [2, 2]), Tag(33422, 1, bytes([0, 1, 1, 2]))]


def r1(outdir):
    w, h = 12, 6
    pattern = test_pattern(w, h, 14, seed=11)
    strip = pattern.astype("<u2").tobytes()  # opposite to the big-endian file
    raw = Directory(base_tags(w, h, 16, 1, 32803) + camera_tags("SONY", "DSC-R1") + cfa_tags()
                    + [Tag(254, LONG, [0])], [strip])
    (outdir / "sony_dsc_r1.tif").write_bytes(build_tiff([raw], big_endian=True))
    write_expect(outdir / "sony_dsc_r1.expect", pattern)
    return "sony_dsc_r1.tif"


def v3(outdir):
    margin, image_w, h = 59, 11, 4
    w = margin + image_w
    pattern = test_pattern(w, h, 14, seed=12)
    pattern[:, 9:margin] = 1000 + np.arange(h)[:, None]  # dark columns: mean 1001.5
    first_key, data_key, index = 0x1234ABCD, 0x0BADF00D, 5
    d0 = Directory(base_tags(w, h, 16, 1, 32803) + camera_tags("SONY", "DSC-V3"))
    d0.tags = [t for t in d0.tags if t.tag != 278]
    d1 = Directory(base_tags(2, 2, 8, 3, 2), [bytes(12)])
    head = bytearray(build_tiff([d0, d1]))
    size = 787392 + w * h * 2
    out = head + bytearray(size - len(head))
    out[200896] = index
    # The key word as stored: read in the file's (little-endian) order and byte-reversed.
    out[200896 + 4 * index:200896 + 4 * index + 4] = struct.pack(">I", first_key)
    plain = bytearray(40)
    plain[22:26] = struct.pack("<I", data_key)
    out[164600:164640] = Keystream(first_key).apply(plain)
    rows = Keystream(data_key)
    at = 787392
    for r in range(h):
        row = pattern[r].astype(">u2").tobytes()
        out[at:at + len(row)] = rows.apply(row)
        at += len(row)
    (outdir / "sony_dsc_v3.tif").write_bytes(bytes(out))
    write_expect(outdir / "sony_dsc_v3.expect", pattern[:, margin:])
    return "sony_dsc_v3.tif"


def private_block(height, width, balance=None, order=">"):
    """The 0,M,R block list: picture dimensions and optional white balance."""
    prd = struct.pack(order + "II", 0x00505244, 12) + bytes(8) + struct.pack(order + "HH", height, width)
    blocks = prd
    if balance:
        blocks += struct.pack(order + "II", 0x00574247, 12) + bytes(4) + struct.pack(order + "4H", *balance)
    return b"\0MRM" + struct.pack(">I", len(blocks)) + blocks


def arw_encode(samples, coded_rows):
    h, w = samples.shape
    out = BitWriter()
    total = 0
    for col in range(w - 1, -1, -1):
        for first in (0, 1):
            for row in range(first, coded_rows, 2):
                value = int(samples[row, col]) if row < h else total
                diff = (value - total) & 0xFFFF
                if diff >= 0x8000:
                    diff -= 0x10000
                total = value & 0xFFFF
                length, bits = out.difference(diff)
                if length == 0:
                    out.put(3, 0b011)
                elif length == 3:
                    out.put(3, 0b010)
                elif length < 3:
                    out.put(2, 4 - length)
                else:
                    out.put(2, 0)
                    out.put(length - 4, 0)
                    if length < 17:
                        out.put(1, 1)
                if length:
                    out.put(length, bits)
    return out.bytes(pad=0)


def arw_file(model, w, h, strip, bits, extra_tags=(), sr2=None):
    """A preview directory 0 pointing (SubIFDs) at the raw directory 1, the DNG private data
    pointing at the block list (or at an SR2 directory that points at it)."""
    def build(private_at):
        d0 = Directory(base_tags(2, 2, 8, 3, 2) + camera_tags("SONY", model)
                       + [Tag(254, LONG, [1]), Tag(330, LONG, [0]), Tag(50740, LONG, [private_at])],
                       [bytes(12)])
        raw = Directory(base_tags(w, h, bits, 1, 32803) + cfa_tags() + [Tag(254, LONG, [0])]
                        + list(extra_tags), [strip])
        return build_tiff([d0, raw])
    probe = build(0)
    tail_at = len(probe) + (len(probe) % 2)
    return build(tail_at), tail_at


def a200(outdir):
    w, h = 8, 6
    pattern = test_pattern(w, h, 12, seed=13)
    coded = arw_encode(pattern, h + 8)
    assert len(coded) <= w * h * 2
    strip = coded.ljust(w * h * 2, b"\0")  # 16-bit words: the reader's byte swap is undone
    body, tail_at = arw_file("DSLR-A200", w, h, strip, 16)
    data = body.ljust(tail_at, b"\0") + private_block(h, w)
    data = fix_subifd(data)
    (outdir / "sony_a200.tif").write_bytes(data)
    write_expect(outdir / "sony_a200.expect", pattern)
    return "sony_a200.tif"


def fix_subifd(data):
    """Points directory 0's SubIFDs (330) at directory 1."""
    first = struct.unpack_from("<I", data, 4)[0]
    count = struct.unpack_from("<H", data, first)[0]
    second = struct.unpack_from("<I", data, first + 2 + 12 * count)[0]
    for i in range(count):
        at = first + 2 + 12 * i
        if struct.unpack_from("<H", data, at)[0] == 330:
            data = data[:at + 8] + struct.pack("<I", second) + data[at + 12:]
    return data


def a700(outdir):
    w, h = 8, 4
    pattern = test_pattern(w, h, 12, seed=14)
    strip = bytearray()
    for r in range(h):
        for c in range(0, w, 2):
            s0, s1 = int(pattern[r, c]), int(pattern[r, c + 1])
            strip += bytes([s0 & 0xFF, (s0 >> 8) | ((s1 & 15) << 4), s1 >> 4])
    body, tail_at = arw_file("DSLR-A700", w, h, bytes(strip), 12)
    # SR2: a directory with the block list (29264) and the enciphered block (0x7200..0x7221).
    key = 0x00C0FFEE
    block_at = tail_at + 200
    plain = bytearray(64)
    struct.pack_into("<H", plain, 0, 1)
    struct.pack_into("<HHII", plain, 2, 0x7303, 3, 4, 16)
    struct.pack_into("<4H", plain, 16, 512, 1024, 768, 512)  # G, R, B, second G
    enciphered = Keystream(key).apply(bytes(plain))
    mr_at = block_at + len(enciphered)
    sr2 = directory_at([Tag(29264, LONG, [mr_at]), Tag(0x7200, LONG, [block_at]),
                        Tag(0x7201, LONG, [len(enciphered)]), Tag(0x7221, LONG, [key])],
                       tail_at, "<")
    data = bytearray(body.ljust(tail_at, b"\0") + sr2)
    data = data.ljust(block_at, b"\0") + enciphered + private_block(h, w, [600, 256, 256, 300])
    data = fix_subifd(bytes(data))
    (outdir / "sony_a700.tif").write_bytes(data)
    write_expect(outdir / "sony_a700.expect", (pattern * 2).astype(np.uint16))
    return "sony_a700.tif"


def generate(outdir):
    return [r1(outdir), v3(outdir), a200(outdir), a700(outdir)]
