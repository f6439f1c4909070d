"""Synthetic raw files of the Nikon, Leaf, Phase One, Minolta, Olympus, Fujifilm, Panasonic,
Samsung and Mamiya decoders.

Each file has the Make, Model and directory layout the camera set-up expects and strips that
encode the CFA test pattern by the maker's unpacker formula; beside it `<name>.pattern` holds
the samples the unpacked raw buffer must hold (packers_b.write_pattern).
"""

import struct

import numpy as np

from common import (BYTE, LONG, RATIONAL, SHORT, UNDEFINED, Directory, Tag, base_tags,
                    build_tiff, camera_tags, pack_b16, pack_p12, test_pattern, write_expect)
from packers_b import (fuji_placed_mask, fuji_superccd_rows, leaf_packet, pack_e300,
                       pack_olympus_compressed, pack_p12_nikon_interlaced,
                       pack_p12_olympus_interlaced, pack_phase_one_row)

CFA, RGB = 32803, 2


def cfa_tags():
    return [Tag(33421, SHORT, [2, 2]), Tag(33422, BYTE, bytes([0, 1, 1, 2]))]


def preview(make=None, model=None, subfile=1):
    tags = base_tags(4, 2, 8, 3, RGB) + [Tag(254, LONG, [subfile])]
    if make:
        tags += camera_tags(make, model)
    return Directory(tags, [bytes(24)])


def small_ifd(entries, order, at):
    """A directory of (tag, type, count, value bytes) placed at file position `at` (offsets of
    values that do not fit are file positions), followed by those values."""
    head = struct.pack(order + "H", len(entries))
    tail = b""
    body = b""
    data_at = at + 2 + 12 * len(entries) + 4
    for tag, typ, count, value in entries:
        if len(value) <= 4:
            body += struct.pack(order + "HHI", tag, typ, count) + value.ljust(4, b"\0")
        else:
            body += struct.pack(order + "HHII", tag, typ, count, data_at + len(tail))
            tail += value
    return head + body + b"\0\0\0\0" + tail


def with_note(make_dirs, order, note_bytes_at):
    """Builds a file whose maker note needs its own file position: once to find it (by a marker)
    and once more with the right offsets."""
    marker = b"NOTEMARK"
    probe = build_tiff(make_dirs(marker.ljust(len(note_bytes_at(0)), b"\0")),
                       big_endian=order == ">")
    at = probe.index(marker)
    data = build_tiff(make_dirs(note_bytes_at(at)), big_endian=order == ">")
    assert data.index(note_bytes_at(at)) == at
    return data


def save(out, name, data, pattern):
    (out / f"{name}.tif").write_bytes(data)
    write_expect(out / f"{name}.expect", pattern)
    return f"{name}.tif"


def nikon(out):
    written = []
    # D200: packed 12-bit, a Nikon-style maker note with item 12 (R 2, B 1).
    w, h = 16, 8
    p = test_pattern(w, h, 12, seed=11)
    note_tiff = b"MM\0\x2a" + struct.pack(">I", 8) + small_ifd(
        [(12, RATIONAL, 4, struct.pack(">8I", 2, 1, 1, 1, 1, 1, 1, 1))], ">", 8)
    note = b"Nikon\0\2\x10\0\0" + note_tiff
    dirs = [preview("NIKON CORPORATION", "NIKON D200"),
            Directory(base_tags(w, h, 12, 1, CFA) + cfa_tags() + [Tag(254, LONG, [0])],
                      [pack_p12(p)])]
    dirs[0].tags.append(Tag(37500, UNDEFINED, note))
    written.append(save(out, "nikon_d200", build_tiff(dirs, big_endian=True), p))
    # D100 under the Nikon codec: packed rows with a zero filler every 10 pixels and 10 bytes
    # at each row's end (width 24 puts bytes 15, 31, ... 255 on fillers).
    w, h = 24, 6
    p = test_pattern(w, h, 12, seed=12)
    rows = b""
    for r in range(h):
        packed = pack_p12(p[r:r + 1])
        row = b""
        for g in range(0, len(packed), 15):
            row += packed[g:g + 15] + (b"\0" if len(packed[g:g + 15]) == 15 else b"")
        rows += row + bytes(10)
    dirs = [preview("NIKON CORPORATION", "NIKON D100"),
            Directory(base_tags(w, h, 12, 1, CFA, compression=34713) + cfa_tags() +
                      [Tag(254, LONG, [0])], [rows])]
    written.append(save(out, "nikon_d100", build_tiff(dirs, big_endian=True), p))
    # E5700: interlaced strips of 5 rows (an odd count).
    w, h = 16, 10
    p = test_pattern(w, h, 12, seed=13)
    raw = Directory(base_tags(w, h, 12, 1, CFA, rows=5) + cfa_tags() + camera_tags("NIKON", "E5700")
                    + [Tag(254, LONG, [0])], pack_p12_nikon_interlaced(p, 5))
    written.append(save(out, "nikon_e5700", build_tiff([raw, preview()]), p))
    return written


def leaf(out):
    w, h = 12, 8
    p = test_pattern(w, h, 16, seed=21)
    packets = (leaf_packet("Outer", leaf_packet("CaptProf_raw_data_rotation", "90")) +
               leaf_packet("NeutObj_neutrals", "0 2000 1000 4000"))
    d = Directory(base_tags(w, h, 16, 1, RGB) + camera_tags("Leaf", "Aptus 75") +
                  [Tag(34310, UNDEFINED, packets)], [pack_b16(p)])
    return [save(out, "leaf", build_tiff([d], big_endian=True), p)]


def phase_one(out):
    written = []
    raw_w, raw_h, left, top, w, h = 20, 7, 2, 1, 16, 5
    for fmt, name in ((1, "phaseone_plain"), (3, "phaseone_compressed")):
        raw = test_pattern(raw_w, raw_h, 16, seed=31 + fmt)
        if fmt == 3:
            # Smooth rows with a few jumps exercise both short codes and literals.
            raw = (np.arange(raw_w)[None, :] * 37 + np.arange(raw_h)[:, None] * 5 + 1000).astype(np.uint16)
            raw[2, 5] = 60000
        rows = [pack_phase_one_row(raw[r]) if fmt == 3 else raw[r].astype(">u2").tobytes()
                for r in range(raw_h)]
        # The block at 8: header, entries, values, row table, rows, then the Exif directory.
        entries_at = 12  # relative to 8
        tags = [(0x100, 0), (0x108, raw_w), (0x109, raw_h), (0x10A, left), (0x10B, top),
                (0x10C, w), (0x10D, h), (0x10E, fmt), (0x10F, 0)]
        n = len(tags) + 3
        values_at = entries_at + 8 + 16 * n
        wb = struct.pack("<3f", 2.0, 1.0, 1.5)
        matrix = struct.pack("<9f", 1, 0, 0, 0, 1, 0, 0, 0, 1)
        table_at = values_at + len(wb) + len(matrix)
        rows_at = table_at + 4 * raw_h
        offsets, blob = [], b""
        for r in rows:
            offsets.append(8 + rows_at + len(blob))
            blob += r
        tags += [(0x107, values_at), (0x106, values_at + len(wb)), (0x21C, table_at)]
        block = struct.pack("<III", 0, 0x52616945, entries_at)
        block += struct.pack("<II", n, 0)
        for tag, value in tags:
            block += struct.pack("<IIII", tag, 0, 0, value)
        block += wb + matrix + struct.pack("<%dI" % raw_h, *offsets) + blob
        block += bytes(-len(block) % 4)
        exif_at = 8 + len(block)
        block += struct.pack("<H", 1) + struct.pack("<HHI4s", 0x9000, UNDEFINED, 4, b"0230") + bytes(4)
        block += bytes(0x10000)  # the last row's byte count reaches 64 KiB past its start
        d0 = preview("Phase One", "P25")
        d0.tags.append(Tag(34665, LONG, [exif_at]))
        data = build_tiff([d0], prefix=block)
        written.append(save(out, name, data, raw[top:top + h, left:left + w]))
    return written


def minolta(out):
    w, h = 14, 6
    p = test_pattern(w, h, 12, seed=41)
    tiff = build_tiff([Directory(base_tags(w, h, 12, 1, CFA) + camera_tags(
        "Minolta Co., Ltd.", "DiMAGE A1") + [Tag(273, LONG, [0]), Tag(279, LONG, [len(pack_p12(p))])])],
        big_endian=True)
    prd = struct.pack(">8sHH4s", b"21810002", h, w, bytes(4))
    wbg = struct.pack(">4B4H", 0, 0, 0, 0, 400, 200, 200, 300)
    blocks = (struct.pack(">II", 0x00505244, len(prd)) + prd +
              struct.pack(">II", 0x00574247, len(wbg)) + wbg +
              struct.pack(">II", 0x00545457, len(tiff)))
    base = 8 + len(blocks)
    blocks += tiff
    data = struct.pack(">4sI", b"\0MRM", len(blocks)) + blocks + pack_p12(p) + bytes(16)
    (out / "minolta_a1.base").write_text(f"{base}\n")
    return [save(out, "minolta_a1", data, p)]


def olympus(out):
    written = []
    # E-3: compressed; the strip starts 7 bytes after its offset. Maker note: R and B.
    w, h = 16, 8
    p = (test_pattern(w, h, 12, seed=51) // 4 + 300).astype(np.uint16)
    coded = bytes(7) + pack_olympus_compressed(p)
    note_ifd = small_ifd([(0x1017, SHORT, 1, struct.pack("<H", 512)),
                          (0x1018, SHORT, 1, struct.pack("<H", 384))], "<", 0)
    note = b"OLYMPUS\0II\3\0" + note_ifd
    d = Directory(base_tags(w, h, 12, 1, CFA) + cfa_tags() +
                  camera_tags("OLYMPUS IMAGING CORP.", "E-3") + [Tag(37500, UNDEFINED, note)],
                  [coded])
    data = bytearray(build_tiff([d, preview()]))
    data[2:4] = b"RO"
    written.append(save(out, "olympus_e3", bytes(data), p))
    # E-300: padded little-endian packing, 20 image columns and 20 dark columns of 100.
    w, h, raw_w = 20, 6, 40
    p = test_pattern(w, h, 12, seed=52)
    d = Directory(base_tags(raw_w, h, 12, 1, CFA) + cfa_tags() +
                  camera_tags("OLYMPUS CORPORATION", "E-300"), [pack_e300(p, raw_w) + bytes(64)])
    data = bytearray(build_tiff([d, preview()]))
    data[2:4] = b"RO"
    written.append(save(out, "olympus_e300", bytes(data), p))
    # C5050Z: even rows, then odd rows, as one block that the set-up splits into two strips.
    w, h = 12, 8
    p = test_pattern(w, h, 12, seed=53)
    even, odd = pack_p12_olympus_interlaced(p)
    d = Directory(base_tags(w, h, 12, 1, CFA) + cfa_tags() +
                  camera_tags("OLYMPUS OPTICAL CO.,LTD", "C5050Z"), [even + odd])
    data = bytearray(build_tiff([d, preview()]))
    data[2:4] = b"RO"
    written.append(save(out, "olympus_c5050z", bytes(data), p))
    return written


def fuji(out):
    raw_h, raw_w, h0, w0 = 8, 12, 6, 8
    top, left = (raw_h - h0) // 2, (raw_w - w0) // 2
    fw = w0 // 2
    width = fw + h0
    height = width - 1
    image = test_pattern(width, height, 14, seed=61)
    sensor = np.zeros((raw_h, raw_w), dtype=np.uint16)
    sensor[top:top + h0, left:] = fuji_superccd_rows(image, fw, h0, raw_w - left)
    raw = sensor.astype(">u2").tobytes() + bytes(64)
    tiff = build_tiff([Directory(base_tags(4, 2, 8, 3, RGB) + camera_tags("FUJIFILM", "FinePix S9500"),
                                 [bytes(24)]), preview()], big_endian=True)
    fuji_dir = struct.pack(">I", 3)
    fuji_dir += struct.pack(">HHHH", 0x100, 4, raw_h, raw_w)
    fuji_dir += struct.pack(">HHHH", 0x121, 4, h0, w0)
    fuji_dir += struct.pack(">HH4H", 0x2FF0, 8, 256, 512, 256, 384)
    base = 128
    dir_at = base + len(tiff)
    data_at = dir_at + len(fuji_dir)
    header = bytearray(128)
    header[0:16] = b"FUJIFILMCCD-RAW "
    struct.pack_into(">I", header, 92, dir_at)
    struct.pack_into(">I", header, 100, data_at)
    struct.pack_into(">I", header, 104, raw_h * raw_w * 2)
    data = bytes(header) + tiff + fuji_dir + raw
    mask = fuji_placed_mask(height, width, fw, h0)
    (out / "fuji_s9500.base").write_text(f"{base}\n")
    return [save(out, "fuji_s9500", data, np.where(mask, image, 0).astype(np.uint16))]


def panasonic(out):
    w, h, ow, oh = 14, 8, 12, 7
    p = test_pattern(w, h, 16, seed=71)
    tags = [Tag(2, SHORT, [w]), Tag(3, SHORT, [h]), Tag(7, SHORT, [ow]), Tag(6, SHORT, [oh]),
            Tag(259, SHORT, [1]), Tag(262, SHORT, [CFA]), Tag(278, LONG, [h]),
            Tag(36, SHORT, [500]), Tag(37, SHORT, [250]), Tag(38, SHORT, [375])]
    d = Directory(tags + camera_tags("Panasonic", "DMC-FZ30"), [pack_b16(p)])
    return [save(out, "panasonic_fz30", build_tiff([d], big_endian=True), p[:oh, :ow])]


def samsung(out):
    w, h = 12, 6
    p = test_pattern(w, h, 12, seed=81)

    def dirs(note):
        d0 = Directory(base_tags(w, h, 12, 1, CFA) + cfa_tags() + camera_tags("SAMSUNG", "GX-1S") +
                       [Tag(37500, UNDEFINED, note)], [pack_p12(p)])
        return [d0, preview()]

    def note_at(at):
        return small_ifd([(0x200, SHORT, 4, struct.pack("<4H", 10, 12, 14, 16))], "<", at)

    return [save(out, "samsung_gx1s", with_note(dirs, "<", note_at), p)]


def mamiya(out):
    w, h = 12, 6
    p = test_pattern(w, h, 12, seed=91)
    d0 = Directory(base_tags(4, 2, 8, 3, RGB) + camera_tags("Mamiya-OP Co.,Ltd.", "MAMIYA ZD"),
                   [bytes(24)])
    d1 = Directory(base_tags(w, h, 12, 1, CFA) + cfa_tags(), [pack_p12(p)])
    return [save(out, "mamiya_zd", build_tiff([d0, d1]), p)]


def generate(out):
    written = []
    for maker in (nikon, leaf, phase_one, minolta, olympus, fuji, panasonic, samsung, mamiya):
        written += maker(out)
    return written
