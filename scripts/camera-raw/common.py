"""Shared pieces of the synthetic camera-raw generator.

A file is described as a list of directories; each directory is a list of tags plus the data
blocks (strips or tiles) it owns. `build_tiff` lays them out (data first, then the directory)
and returns the bytes. Samples are NumPy arrays; the CFA test pattern and the packers here are
what every maker module encodes with its own unpacker formula.
"""

import struct

import numpy as np

SHORT, LONG, BYTE, ASCII, RATIONAL, UNDEFINED, SRATIONAL, FLOAT, DOUBLE = 3, 4, 1, 2, 5, 7, 10, 11, 12
_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 10: 8, 11: 4, 12: 8}


class Tag:
    """One directory entry; `values` are numbers (or bytes for ASCII and UNDEFINED)."""

    def __init__(self, tag, type_, values, size=None):
        self.tag, self.type, self.size = tag, type_, size
        if type_ == ASCII and isinstance(values, str):
            values = values.encode("latin-1") + b"\0"
        self.values = values

    def count(self):
        if callable(self.values):
            return self.size
        if self.type in (ASCII, UNDEFINED, BYTE) and isinstance(self.values, (bytes, bytearray)):
            return len(self.values)
        return len(self.values)

    def pack(self, order):
        if isinstance(self.values, (bytes, bytearray)):
            return bytes(self.values)
        out = b""
        for v in self.values:
            if self.type == BYTE:
                out += struct.pack(order + "B", v)
            elif self.type == SHORT:
                out += struct.pack(order + "H", v)
            elif self.type == LONG:
                out += struct.pack(order + "I", v)
            elif self.type in (RATIONAL, SRATIONAL):
                code = "i" if self.type == SRATIONAL else "I"
                out += struct.pack(order + code + "I", int(round(v * 10000)), 10000)
            elif self.type == FLOAT:
                out += struct.pack(order + "f", v)
            elif self.type == DOUBLE:
                out += struct.pack(order + "d", v)
        return out


class Directory:
    def __init__(self, tags, blocks=(), tiled=False):
        self.tags = list(tags)
        self.blocks = [bytes(b) for b in blocks]
        self.tiled = tiled


def base_tags(width, height, bits, samples, photometric, compression=1, rows=None):
    return [
        Tag(256, LONG, [width]),
        Tag(257, LONG, [height]),
        Tag(258, SHORT, [bits] * samples),
        Tag(259, SHORT, [compression]),
        Tag(262, SHORT, [photometric]),
        Tag(277, SHORT, [samples]),
        Tag(278, LONG, [rows or height]),
    ]


def camera_tags(make, model):
    return [Tag(271, ASCII, make), Tag(272, ASCII, model)]


def build_tiff(directories, big_endian=False, prefix=b""):
    """The file bytes: header, then for each directory its blocks and the directory itself."""
    order = ">" if big_endian else "<"
    out = bytearray((b"MM" if big_endian else b"II") + struct.pack(order + "HI", 42, 0))
    out += prefix
    previous_next = 4
    for d in directories:
        offsets = []
        for block in d.blocks:
            if len(out) % 2:
                out += b"\0"
            offsets.append(len(out))
            out += block
        tags = list(d.tags)
        if d.blocks:
            tags.append(Tag(324 if d.tiled else 273, LONG, offsets))
            tags.append(Tag(325 if d.tiled else 279, LONG, [len(b) for b in d.blocks]))
        tags.sort(key=lambda t: t.tag)
        # Out-of-line values first, then the directory.
        fields = []
        for t in tags:
            # A value given as a function is laid out where it lands (maker notes whose
            # directories hold file offsets).
            data = t.values(len(out) + (len(out) % 2), order) if callable(t.values) else t.pack(order)
            if len(data) > 4:
                if len(out) % 2:
                    out += b"\0"
                fields.append((t, len(data), len(out)))
                out += data
            else:
                fields.append((t, len(data), data.ljust(4, b"\0")))
        if len(out) % 2:
            out += b"\0"
        at = len(out)
        struct.pack_into(order + "I", out, previous_next, at)
        out += struct.pack(order + "H", len(fields))
        for t, size, value in fields:
            out += struct.pack(order + "HHI", t.tag, t.type, t.count())
            out += struct.pack(order + "I", value) if isinstance(value, int) else value
        previous_next = len(out)
        out += struct.pack(order + "I", 0)
    return bytes(out)


def cfa_color(filters, row, col):
    return (filters >> ((((row << 1) & 14) | (col & 1)) << 1)) & 3


def test_pattern(width, height, bits, seed=1):
    """The CFA test pattern: a smooth ramp with a checker of small offsets, inside `bits`."""
    rng = np.random.default_rng(seed)
    top = (1 << bits) - 1
    y, x = np.mgrid[0:height, 0:width]
    ramp = (x * 7 + y * 13) % (top // 2 + 1)
    noise = rng.integers(0, max(top // 64, 1), size=(height, width))
    return np.clip(ramp + noise + top // 8, 0, top).astype(np.uint16)


def neutral_pattern(width, height, value):
    return np.full((height, width), value, dtype=np.uint16)


def pack_b16(samples):
    return samples.astype(">u2").tobytes()


def pack_bytes(samples):
    return samples.astype(np.uint8).tobytes()


def pack_p12(samples):
    """Packed 12-bit rows, 3 bytes for 2 samples, most significant first; rows end on a byte."""
    h, w = samples.shape
    row_bytes = (w * 12 + 7) // 8
    out = bytearray(row_bytes * h)
    for r in range(h):
        for c in range(0, w, 2):
            s0 = int(samples[r, c])
            s1 = int(samples[r, c + 1]) if c + 1 < w else 0
            at = r * row_bytes + c // 2 * 3
            out[at] = s0 >> 4
            out[at + 1] = ((s0 & 15) << 4) | (s1 >> 8)
            if c + 1 < w:
                out[at + 2] = s1 & 255
    return bytes(out)


def directory_at(tags, at, order, head=b"", skip=0):
    """An IFD (entry count, entries, next 0, values after it) placed at file offset `at`,
    preceded by `head`; the directory itself starts `skip` bytes into the head's end."""
    start = at + len(head)
    entries = sorted(tags, key=lambda t: t.tag)
    values_at = start + 2 + 12 * len(entries) + 4
    body = struct.pack(order + "H", len(entries))
    tail = b""
    for t in entries:
        data = t.pack(order)
        body += struct.pack(order + "HHI", t.tag, t.type, t.count())
        if len(data) > 4:
            body += struct.pack(order + "I", values_at + len(tail))
            tail += data + (b"\0" if len(data) % 2 else b"")
        else:
            body += data.ljust(4, b"\0")
    return head + body + struct.pack(order + "I", 0) + tail


def maker_note(tags, head=b"", size=None):
    """A MakerNote (37500) entry whose directory follows `head` inside the note."""
    def lay_out(at, order):
        return directory_at(tags, at, order, head)
    probe = directory_at(tags, 0, "<", head)
    return Tag(37500, UNDEFINED, lay_out, size=len(probe))


def huffman_codes(counts, symbols):
    """Canonical codes (symbol -> (length, code)) from JPEG-style counts."""
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[symbols[k]] = (length, code)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, length, value):
        for i in range(length - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def difference(self, diff):
        """Length of a JPEG-style difference and its bits (negative: value + 2^len - 1)."""
        length = abs(diff).bit_length()
        return length, (diff if diff >= 0 else diff + (1 << length) - 1)

    def bytes(self, pad=1):
        bits = self.bits + [pad] * (-len(self.bits) % 8)
        out = bytearray()
        for i in range(0, len(bits), 8):
            v = 0
            for b in bits[i:i + 8]:
                v = (v << 1) | b
            out.append(v)
        return bytes(out)


def write_expect(path, samples):
    """The sidecar a test compares the raw buffer with: width, height (u32 LE), then the
    expected sensor sample of every position (u16 LE, row by row)."""
    h, w = samples.shape
    with open(path, "wb") as f:
        f.write(struct.pack("<II", w, h))
        f.write(samples.astype("<u2").tobytes())


def lossless_jpeg(samples, components, precision):
    """A lossless JPEG (SOF3, predictor 1) of `samples` (height x width*components, the
    components interleaved) with one table giving every difference category a 5-bit code."""
    h, wc = samples.shape
    w = wc // components
    out = bytearray(b"\xff\xd8")
    dht = bytes([0]) + bytes([17 if i == 5 else 0 for i in range(1, 17)]) + bytes(range(17))
    out += b"\xff\xc4" + struct.pack(">H", len(dht) + 2) + dht
    sof = struct.pack(">BHHB", precision, h, w, components)
    for c in range(components):
        sof += bytes([c + 1, 0x11, 0])
    out += b"\xff\xc3" + struct.pack(">H", len(sof) + 2) + sof
    sos = bytes([components]) + b"".join(bytes([c + 1, 0]) for c in range(components)) + b"\x01\x00\x00"
    out += b"\xff\xda" + struct.pack(">H", len(sos) + 2) + sos
    bits = BitWriter()
    s = samples.astype(np.int64)
    for r in range(h):
        for x in range(w):
            for k in range(components):
                if r == 0 and x == 0:
                    pred = 1 << (precision - 1)
                elif x == 0:
                    pred = s[r - 1, k]
                else:
                    pred = s[r, (x - 1) * components + k]
                diff = (int(s[r, x * components + k]) - int(pred)) & 0xFFFF
                if diff >= 0x8000:
                    diff -= 0x10000
                length, value = bits.difference(diff)
                bits.put(5, length)
                if 0 < length < 16:
                    bits.put(length, value)
    data = bits.bytes(pad=1)
    out += data.replace(b"\xff", b"\xff\x00") + b"\xff\xd9"
    return bytes(out)
