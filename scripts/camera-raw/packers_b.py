"""Encoders for the Nikon, Olympus, Phase One, Fujifilm and Leaf layouts.

Each encoder is the inverse of its unpacker's formula: decoding its output gives the samples
back exactly.
"""

import struct

import numpy as np

from common import pack_p12


class BitWriter:
    """Most significant bit first."""

    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def data(self, word_bits=8):
        bits = self.bits + [0] * (-len(self.bits) % word_bits)
        out = []
        for i in range(0, len(bits), word_bits):
            v = 0
            for b in bits[i:i + word_bits]:
                v = v << 1 | b
            out.append(v)
        return out


def pack_p12_nikon_interlaced(samples, rows_per_strip):
    """Coolpix strips: even rows of the strip's span first, then the odd ones; an unpaired last
    row stays last."""
    h, w = samples.shape
    strips = []
    for y in range(0, h, rows_per_strip):
        span = samples[y:y + rows_per_strip]
        n = span.shape[0]
        paired = n & ~1
        order = list(range(0, paired, 2)) + list(range(1, paired, 2)) + list(range(paired, n))
        strips.append(pack_p12(span[order]))
    return strips


def pack_p12_olympus_interlaced(samples):
    """Two strips: the even rows, then the odd rows."""
    return [pack_p12(samples[0::2]), pack_p12(samples[1::2])]


def pack_e300(samples, raw_width, dark=100):
    """Little-endian 12-bit pairs with a pad byte after every 15 bytes; columns past the image
    hold `dark`."""
    h, w = samples.shape
    out = bytearray()
    for r in range(h):
        row = [int(v) for v in samples[r]] + [dark] * (raw_width - w)
        for c in range(0, raw_width, 2):
            a, b = row[c], row[c + 1]
            out += bytes([a & 255, (a >> 8) | ((b & 15) << 4), b >> 4])
            if c % 10 == 8:
                out.append(0)
    return bytes(out)


def pack_olympus_compressed(samples):
    """Olympus adaptive coding: the same predictor and carry as the decoder."""
    h, w = samples.shape
    s = samples.astype(np.int64)
    bw = BitWriter()
    for row in range(h):
        carry = [[0, 0, 0], [0, 0, 0]]
        for col in range(w):
            c = carry[col & 1]
            extra = 2 if c[2] < 3 else 0
            nbits = 2 + extra
            while nbits < 16 and ((c[0] & 0xFFFF) >> (nbits + extra)) != 0:
                nbits += 1
            if row < 2 and col < 2:
                pred = 0
            elif row < 2:
                pred = s[row, col - 2]
            elif col < 2:
                pred = s[row - 2, col]
            else:
                wv, nv, nw = s[row, col - 2], s[row - 2, col], s[row - 2, col - 2]
                if (wv < nw < nv) or (nv < nw < wv):
                    pred = wv + nv - nw if abs(wv - nw) > 32 or abs(nv - nw) > 32 else (wv + nv) >> 1
                else:
                    pred = wv if abs(wv - nw) > abs(nv - nw) else nv
            delta = int(s[row, col]) - int(pred)
            low = delta & 3
            diff = delta >> 2
            d = diff - c[1]
            if d >= 0:
                sign, magnitude = 0, d
            else:
                sign, magnitude = 1, ~d
            high = magnitude >> nbits
            bw.put(sign, 1)
            bw.put(low, 2)
            if high < 12:
                bw.put(0, high)
                bw.put(1, 1)
            else:
                if high * 2 >= 1 << (16 - nbits):
                    raise ValueError("sample step too large for the Olympus code")
                bw.put(0, 12)
                bw.put(high * 2, 16 - nbits)
            bw.put(magnitude & ((1 << nbits) - 1), nbits)
            c[0] = magnitude
            c[1] = (c[1] + 3 * diff) >> 5
            c[2] = 0 if c[0] > 16 else c[2] + 1
    return bytes(bw.data())


PHASE_ONE_LENGTHS = [8, 7, 6, 9, 11, 10, 5, 12, 14, 13]


def pack_phase_one_row(row):
    """One Phase One compressed row: per group of 8 columns a code length for each column
    parity, then the differences; 16-bit literals where no length fits and after the groups."""
    w = len(row)
    bw = BitWriter()
    pred = [0, 0]
    grouped = w & ~7
    length = [14, 14]
    for col in range(w):
        parity = col & 1
        if col >= grouped:
            length = [14, 14]
        elif col % 8 == 0:
            for k in range(2):
                diffs = []
                p = pred[k]
                for c in range(col + k, col + 8, 2):
                    diffs.append(int(row[c]) - p)
                    p = int(row[c])
                best = 14
                for cand in sorted(set(PHASE_ONE_LENGTHS) - {14}):
                    if all(1 - (1 << (cand - 1)) <= d <= (1 << (cand - 1)) for d in diffs):
                        best = cand
                        break
                j = PHASE_ONE_LENGTHS.index(best)
                zeros = j // 2 + 1
                bw.put(0, zeros)
                if zeros < 5:
                    bw.put(1, 1)
                bw.put(j % 2, 1)
                length[k] = best
        n = length[parity]
        v = int(row[col])
        if n == 14:
            bw.put(v, 16)
        else:
            bw.put(v - pred[parity] - 1 + (1 << (n - 1)), n)
        pred[parity] = v
    words = bw.data(32)
    return b"".join(struct.pack("<I", x) for x in words)


def fuji_superccd_rows(image, fw, rows, raw_width, layout=False):
    """The `rows` strip rows of a SuperCCD sensor whose turned buffer is `image`: the inverse of
    the placement, each strip row padded to `raw_width` samples. Places outside the image
    hold 0."""
    h, w = image.shape
    samples = fw if layout else 2 * fw
    out = np.zeros((rows, raw_width), dtype=np.uint16)
    for i in range(rows):
        for d in range(samples):
            if layout:
                r, c = i // 2 + fw - d - 1, d + (i + 1) // 2
            else:
                r, c = fw + i - d // 2 - 1, i + (d + 1) // 2
            if 0 <= r < h and 0 <= c < w:
                out[i, d] = image[r, c]
    return out


def fuji_placed_mask(h, w, fw, rows):
    """Which buffer positions the placement fills (layout bit clear)."""
    mask = np.zeros((h, w), dtype=bool)
    for i in range(rows):
        for d in range(2 * fw):
            r, c = fw + i - d // 2 - 1, i + (d + 1) // 2
            if 0 <= r < h and 0 <= c < w:
                mask[r, c] = True
    return mask


def leaf_packet(name, data):
    name = name.encode("latin-1")[:40].ljust(40, b"\0")
    if isinstance(data, str):
        data = data.encode("latin-1")
    return b"PKTS\0\0\0\1" + name + struct.pack(">I", len(data)) + data
