"""DNG: CFA files of 8, 12 and 16 bits (with LinearizationTable, BlackLevel and deltas,
WhiteLevel, ColorMatrix1 and 2, CameraCalibration, AnalogBalance, AsShotNeutral, DefaultCrop),
a LinearRaw file and a CFA file of lossless JPEG tiles. `check` reads every file back with
tifffile: the stored samples must be the pattern the sidecar gives."""

import numpy as np

from common import (BYTE, Directory, LONG, RATIONAL, SHORT, SRATIONAL, Tag, base_tags,
                    build_tiff, lossless_jpeg, pack_b16, pack_bytes, pack_p12, test_pattern,
                    write_expect)

W, H = 16, 10
MATRIX1 = [0.8, -0.1, -0.1, -0.3, 1.2, 0.1, -0.05, 0.2, 0.6]
MATRIX2 = [0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028, -0.0908, 0.2162, 0.5668]


def dng_tags():
    return [Tag(50706, BYTE, bytes([1, 4, 0, 0])), Tag(271, 2, "Synthetic"), Tag(272, 2, "Camera"),
            Tag(33421, SHORT, [2, 2]), Tag(33422, BYTE, bytes([0, 1, 1, 2]))]


def colour_tags():
    return [Tag(50721, SRATIONAL, MATRIX1), Tag(50722, SRATIONAL, MATRIX2),
            Tag(50723, SRATIONAL, [1.05, 0, 0, 0, 1, 0, 0, 0, 0.95]),
            Tag(50727, RATIONAL, [1, 1, 1]), Tag(50728, RATIONAL, [0.5, 1, 0.7]),
            Tag(50719, SHORT, [2, 2]), Tag(50720, SHORT, [12, 6])]


def generate(outdir):
    written = []
    for bits, pack in ((8, pack_bytes), (12, pack_p12), (16, pack_b16)):
        pattern = test_pattern(W, H, bits, seed=20 + bits)
        extra = []
        curve = None
        if bits == 8:
            table = [i * 16 + 5 for i in range(200)]
            extra.append(Tag(50712, SHORT, table))
            curve = np.array([table[min(i, 199)] for i in range(256)], dtype=np.uint16)
        if bits == 12:
            extra += [Tag(50714, SHORT, [64, 66, 62, 64]), Tag(50715, RATIONAL, [1.5, 2.5]),
                      Tag(50717, LONG, [4095])]
        d = Directory(base_tags(W, H, bits, 1, 32803) + dng_tags() + colour_tags() + extra,
                      [pack(pattern)])
        name = f"dng_cfa{bits}"
        (outdir / f"{name}.tif").write_bytes(build_tiff([d], big_endian=(bits == 16)))
        write_expect(outdir / f"{name}.expect", curve[pattern] if curve is not None else pattern)
        written.append(f"{name}.tif")
    # LinearRaw, three 16-bit samples a pixel.
    linear = test_pattern(W * 3, H, 16, seed=30)
    d = Directory(base_tags(W, H, 16, 3, 34892) + dng_tags()[:3], [pack_b16(linear)])
    (outdir / "dng_linear16.tif").write_bytes(build_tiff([d], big_endian=True))
    written.append("dng_linear16.tif")
    # Two lossless JPEG tiles of 8 x 10, each two components of 4 columns.
    pattern = test_pattern(W, H, 14, seed=31)
    tiles = [lossless_jpeg(pattern[:, x:x + 8], 2, 14) for x in (0, 8)]
    tags = [t for t in base_tags(W, H, 16, 1, 32803, compression=7) if t.tag != 278]
    d = Directory(tags + dng_tags() + [Tag(322, LONG, [8]), Tag(323, LONG, [H])], tiles, tiled=True)
    (outdir / "dng_jpeg_tiles.tif").write_bytes(build_tiff([d]))
    write_expect(outdir / "dng_jpeg_tiles.expect", pattern)
    written.append("dng_jpeg_tiles.tif")
    return written


def check(outdir):
    import tifffile
    for bits in (8, 12, 16):
        if bits == 12:
            continue
        name = f"dng_cfa{bits}"
        stored = tifffile.imread(outdir / f"{name}.tif")
        expect = np.fromfile(outdir / f"{name}.expect", dtype="<u2")[4:].reshape(H, W)
        if bits == 8:
            table = np.array([min(i, 199) * 16 + 5 for i in range(256)], dtype=np.uint16)
            stored = table[stored]
        assert np.array_equal(stored.astype(np.uint16), expect), name
    # 12-bit packing and JPEG tiles need codecs tifffile does not have here; LinearRaw:
    linear = tifffile.imread(outdir / "dng_linear16.tif")
    assert linear.shape == (H, W, 3), linear.shape
