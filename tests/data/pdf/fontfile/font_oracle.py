"""Independent checks of the fonts pdftool fontfile writes, with fontTools.

font_oracle.py check OUT            every table decompiles, checksums hold, whole-file sum
font_oracle.py type1 SRC OUT        every output glyph draws the outline and advance t1Lib draws
font_oracle.py truetype SRC OUT FIRST:W,...  glyf and loca kept, PDF codes mapped in (3,1)
font_oracle.py cffglyphs OUT        the number of glyphs in the output CharStrings
font_oracle.py cidcff SRC.cff OUT   every glyph of a CID-keyed CFF program draws in OUT (under
                                    its cidNNNNN name) the outline and width it draws in SRC
font_oracle.py extract SRC.otf OUT.cff      a bare CFF program taken from an OpenType font
font_oracle.py subset SRC OUT KIND  a DejaVu subset: noname (no name, no post), symbol
                                    (only a (3,0) cmap), format12 (a format 12 subtable)
font_oracle.py tables               the CFF standard strings and the predefined charsets
Prints "ok" (or the asked values) and exits 0; anything else is a failure.
"""
import sys

from fontTools.ttLib import TTFont


def whole_sum(path):
    data = open(path, "rb").read()
    data += b"\0" * (-len(data) % 4)
    return sum(int.from_bytes(data[i:i + 4], "big") for i in range(0, len(data), 4)) & 0xFFFFFFFF


def check(path):
    font = TTFont(path, checkChecksums=2)
    for tag in font.keys():
        if tag != "GlyphOrder":
            font[tag]
    if "CFF " in font:
        cff = font["CFF "].cff
        top = cff[cff.fontNames[0]]
        for name in top.CharStrings.keys():
            top.CharStrings[name].decompile()
        if len(top.CharStrings) != font["maxp"].numGlyphs:
            raise SystemExit("numGlyphs differs from the CharStrings count")
        if len(font["hmtx"].metrics) != font["maxp"].numGlyphs:
            raise SystemExit("hmtx differs from numGlyphs")
    total = whole_sum(path)
    if total != 0xB1B0AFBA:
        raise SystemExit("whole-file sum %#x" % total)
    print("ok")


def outline(glyph_set, name):
    """A glyph's drawing as a list of (operation, rounded points) and its advance."""
    from fontTools.pens.recordingPen import RecordingPen
    pen = RecordingPen()
    glyph = glyph_set[name]
    glyph.draw(pen)
    def rounded(args):
        return tuple(tuple(round(v, 2) for v in a) if isinstance(a, tuple) else a for a in args)
    ops = [(op, rounded(args)) for op, args in pen.value if op != "endPath"]
    return ops, round(glyph.width, 2)


def type1(src, out):
    from fontTools.t1Lib import T1Font
    t1 = T1Font(src)
    t1.parse()
    want = t1.getGlyphSet()
    font = TTFont(out)
    got = font.getGlyphSet()
    compared = 0
    for name in font.getGlyphOrder():
        if name not in want:
            if name == ".notdef":
                continue
            raise SystemExit("glyph %s is not in the source" % name)
        ours, theirs = outline(got, name), outline(want, name)
        if ours[0] != theirs[0]:
            raise SystemExit("glyph %s differs: %s against %s" % (name, ours[0][:6], theirs[0][:6]))
        if ours[1] != theirs[1]:
            raise SystemExit("glyph %s advance %s against %s" % (name, ours[1], theirs[1]))
        compared += 1
    if compared < 10:
        raise SystemExit("only %d glyphs compared" % compared)
    print("ok", compared)


def charstring_outline(charstrings, name):
    """A charstring's drawing and the width it carries (after the Private DICT's defaults)."""
    from fontTools.pens.recordingPen import RecordingPen
    pen = RecordingPen()
    cs = charstrings[name]
    cs.draw(pen)
    return [(op, args) for op, args in pen.value if op != "endPath"], cs.width


def cidcff(src, out):
    import io
    from fontTools.cffLib import CFFFontSet
    source = CFFFontSet()
    source.decompile(io.BytesIO(open(src, "rb").read()), None)
    want = source.topDictIndex[0].CharStrings
    cff = TTFont(out)["CFF "].cff
    got = cff[cff.fontNames[0]].CharStrings
    compared = 0
    for name in want.keys():
        if name == ".notdef":
            continue
        if name not in got:
            raise SystemExit("glyph %s is missing" % name)
        ours, theirs = charstring_outline(got, name), charstring_outline(want, name)
        if ours[0] != theirs[0]:
            raise SystemExit("glyph %s differs: %s against %s" % (name, ours[0][:4], theirs[0][:4]))
        if ours[1] != theirs[1]:
            raise SystemExit("glyph %s width %s against %s" % (name, ours[1], theirs[1]))
        compared += 1
    print("ok", compared)


def truetype(src, out, widths):
    a, b = TTFont(src), TTFont(out)
    for tag in ("glyf", "loca"):
        if a.reader[tag] != b.reader[tag]:
            raise SystemExit("%s bytes differ" % tag)
    cmap = b["cmap"].getcmap(3, 1)
    if cmap is None:
        raise SystemExit("no (3,1) subtable")
    first, values = widths.split(":")
    for i, w in enumerate(values.split(",")):
        if int(w) != 0 and int(first) + i not in cmap.cmap:
            raise SystemExit("code %d is not mapped" % (int(first) + i))
    print("ok")


def subset(src, out, kind):
    from fontTools import subset as ftsubset
    options = ftsubset.Options()
    unicodes = list(range(0x20, 0x7F))
    if kind == "noname":
        options.drop_tables += ["name", "post"]
        options.name_IDs = []
    if kind == "format12":
        unicodes.append(0x10300)
    font = TTFont(src)
    sub = ftsubset.Subsetter(options)
    sub.populate(unicodes=unicodes)
    sub.subset(font)
    if kind == "noname":
        for tag in ("name", "post"):
            if tag in font:
                del font[tag]
    if kind == "symbol":
        cmap = font["cmap"]
        keep = cmap.getcmap(3, 1)
        keep.platEncID = 0
        keep.cmap = {0xF000 + c: g for c, g in keep.cmap.items() if c < 0x100}
        cmap.tables = [keep]
    if kind == "format12":
        if not any(t.format == 12 for t in font["cmap"].tables):
            raise SystemExit("the subset has no format 12 subtable")
    font.save(out)
    print("ok")


def tables():
    from fontTools.cffLib import (cffExpertSubsetStrings, cffIExpertStrings,
                                  cffISOAdobeStrings, cffStandardStrings)
    print("standard", " ".join(cffStandardStrings))
    print("isoadobe", " ".join(cffISOAdobeStrings))
    print("expert", " ".join(cffIExpertStrings))
    print("expertsubset", " ".join(cffExpertSubsetStrings))


def main(argv):
    mode = argv[1]
    if mode == "check":
        check(argv[2])
    elif mode == "type1":
        type1(argv[2], argv[3])
    elif mode == "truetype":
        truetype(argv[2], argv[3], argv[4])
    elif mode == "extract":
        open(argv[3], "wb").write(TTFont(argv[2]).reader["CFF "])
        print("ok")
    elif mode == "cidcff":
        cidcff(argv[2], argv[3])
    elif mode == "cffglyphs":
        font = TTFont(argv[2])
        print(len(font.getGlyphOrder()))
    elif mode == "subset":
        subset(argv[2], argv[3], argv[4])
    elif mode == "tables":
        tables()
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
