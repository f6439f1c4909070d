"""Compares the pictures of two image files as Pillow decodes them, frame by frame:
  same_picture.py EXPECTED ACTUAL [--over-white] [--tolerance N] [--allow K]
EXPECTED's frames are made RGBA (with --over-white, composed over white and made opaque, as a
page without alpha shows them); ACTUAL's are made RGBA. Prints one line per frame pair:
"frame I: SIZE differ COUNT max DIFF" and exits 0 when the frame counts and sizes match and
at most K pixels (default 0) have a sample that differs by more than N (default 0), else 1.
K allows for a drawn page's smoothing of a sharp edge."""
import sys

import numpy as np
from PIL import Image, ImageSequence


def frames(path, over_white):
    out = []
    with Image.open(path) as im:
        for frame in ImageSequence.Iterator(im):
            rgba = frame.convert("RGBA")
            if over_white:
                page = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
                page.alpha_composite(rgba)
                rgba = page
            out.append(np.array(rgba).astype(np.int32))
    return out


def main():
    expected_path, actual_path = sys.argv[1], sys.argv[2]
    over_white = "--over-white" in sys.argv
    tolerance = 0
    if "--tolerance" in sys.argv:
        tolerance = int(sys.argv[sys.argv.index("--tolerance") + 1])
    allow = 0
    if "--allow" in sys.argv:
        allow = int(sys.argv[sys.argv.index("--allow") + 1])
    expected = frames(expected_path, over_white)
    actual = frames(actual_path, False)
    ok = len(expected) == len(actual)
    print("frames %d %d" % (len(expected), len(actual)))
    for i, (e, a) in enumerate(zip(expected, actual)):
        if e.shape != a.shape:
            print("frame %d: size %s against %s" % (i, e.shape, a.shape))
            ok = False
            continue
        diff = np.abs(e - a).max(axis=2)
        count = int((diff > tolerance).sum())
        print("frame %d: %dx%d differ %d max %d" % (i, e.shape[1], e.shape[0], count,
                                                     int(diff.max())))
        ok = ok and count <= allow
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
