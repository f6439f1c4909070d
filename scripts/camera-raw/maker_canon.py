"""Canon EOS 20D CR2: four directories, the raw one a two-component lossless JPEG in three
slices, with dark columns left of the 72-column margin and 12 rows above the image."""

import numpy as np

from common import (Directory, LONG, SHORT, Tag, base_tags, build_tiff, camera_tags,
                    lossless_jpeg, write_expect)

LEFT, TOP = 72, 12
WIDTH, HEIGHT = LEFT + 8, TOP + 4
SLICES = (2, 32, 16)


def sensor():
    r, c = np.mgrid[0:HEIGHT, 0:WIDTH]
    image = 1000 + r * 37 + c * 11
    dark = np.where(((c - LEFT) & 1) != 0, 210, 200)
    return np.where(c < LEFT, dark, image).astype(np.uint16)


def generate(outdir):
    s = sensor()
    count, width, last = SLICES
    order = []
    for i in range(count + 1):
        w = width if i < count else last
        order.append(s[:, i * width:i * width + w].ravel())
    run = np.concatenate(order).reshape(HEIGHT, WIDTH)
    jpeg = lossless_jpeg(run, 2, 14)
    preview = Directory(base_tags(2, 2, 8, 3, 2) + camera_tags("Canon", "Canon EOS 20D"), [bytes(12)])
    small = Directory(base_tags(2, 2, 8, 3, 2), [bytes(12)])
    raw_tags = [Tag(256, LONG, [WIDTH]), Tag(257, LONG, [HEIGHT]), Tag(258, SHORT, [16]),
                Tag(259, SHORT, [6]), Tag(262, SHORT, [32803]), Tag(277, SHORT, [1]),
                Tag(50648, SHORT, [0]), Tag(50752, SHORT, list(SLICES))]
    raw = Directory(raw_tags, [jpeg])
    (outdir / "canon_eos20d.tif").write_bytes(build_tiff([preview, small, small, raw]))
    image = s[TOP:, LEFT:].astype(np.int32)
    image[:, 1::2] -= 10  # the dark columns' parity difference
    write_expect(outdir / "canon_eos20d.expect", image.astype(np.uint16))
    return ["canon_eos20d.tif"]
