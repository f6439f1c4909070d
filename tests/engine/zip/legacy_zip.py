"""Writes ZIP archives with the methods of early archivers that no tool here writes any more:
Shrink (method 1), from a small LZW encoder, and hand-made code streams.

Usage: legacy_zip.py ARCHIVE NAME=FILE...    each file shrunk under the entry name
       legacy_zip.py --codes ARCHIVE NAME WIDTHS_AND_CODES
           one entry whose data is the given codes ("9:97,9:98,9:256,9:2,...") packed least
           significant bit first, with the size and CRC-32 of EXPECTED (an argument after).
"""
import struct
import sys
import zlib


def pack(codes):
    acc = n = 0
    out = bytearray()
    for value, width in codes:
        acc |= value << n
        n += width
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 255)
    return bytes(out)


def shrink(data):
    """LZW as the Shrink method reads it: the width grows by explicit control codes."""
    table = {bytes([i]): i for i in range(256)}
    next_code, width, codes = 257, 9, []

    def emit(code):
        nonlocal width
        while code >= (1 << width):
            codes.extend([(256, width), (1, width)])
            width += 1
        codes.append((code, width))

    word = data[:1]
    for byte in data[1:]:
        longer = word + bytes([byte])
        if longer in table:
            word = longer
            continue
        emit(table[word])
        if next_code < 8192:
            table[longer] = next_code
            next_code += 1
        word = bytes([byte])
    if word:
        emit(table[word])
    return pack(codes)


def write(path, entries):
    """entries: (name, method, packed data, original data)."""
    out = bytearray()
    central = bytearray()
    for name, method, packed, data in entries:
        name = name.encode()
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, method, 0x6000, 0x5A21, crc,
                           len(packed), len(data), len(name), 0) + name + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 10, 0, method, 0x6000,
                               0x5A21, crc, len(packed), len(data), len(name), 0, 0, 0, 0,
                               0o100644 << 16, offset) + name
    count = len(entries)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(out), 0)
    with open(path, "wb") as f:
        f.write(bytes(out + central + end))


def main():
    if sys.argv[1] == "--codes":
        path, name, spec, expected = sys.argv[2:6]
        codes = [(int(c), int(w)) for w, c in (item.split(":") for item in spec.split(","))]
        write(path, [(name, 1, pack(codes), expected.encode())])
        return
    entries = []
    for item in sys.argv[2:]:
        name, file = item.split("=", 1)
        data = open(file, "rb").read()
        entries.append((name, 1, shrink(data), data))
    write(sys.argv[1], entries)


main()
