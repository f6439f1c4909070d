#!/usr/bin/env python3
"""Compiles the driver's dialog template texts into DLGTEMPLATEEX bytes.

usage: make_dialogs.py OUT_DIR FILE.dlg...   (writes OUT_DIR/<name>.bin for each file)

A template text holds one "dialog" line, then one line per control:
  dialog ID X Y CX CY "CAPTION" [child] [style=+0xBITS]
  KIND ID X Y CX CY "TEXT" [hidden] [disabled] [style=+0xBITS] [class=NAME]
KIND is LTEXT, CTEXT, RTEXT, STATIC, GROUPBOX, PUSHBUTTON, CHECKBOX, RADIO, EDIT, COMBO,
COMBOEDIT (a combo box with an edit field), LISTBOX or CONTROL (with class=NAME). Blank lines
and lines starting with "#" are skipped.
"""
import os
import shlex
import struct
import sys

WS_CHILD, WS_VISIBLE, WS_DISABLED = 0x40000000, 0x10000000, 0x08000000
WS_TABSTOP, WS_GROUP, WS_BORDER, WS_VSCROLL = 0x00010000, 0x00020000, 0x00800000, 0x00200000
WS_POPUP, WS_CAPTION, WS_SYSMENU = 0x80000000, 0x00C00000, 0x00080000
DS_SETFONT, DS_FIXEDSYS, DS_CONTROL, DS_MODALFRAME = 0x40, 0x08, 0x0400, 0x80

KINDS = {
    "LTEXT": (0x82, 0x0 | WS_GROUP),
    "CTEXT": (0x82, 0x1 | WS_GROUP),
    "RTEXT": (0x82, 0x2 | WS_GROUP),
    "STATIC": (0x82, 0x0),
    "GROUPBOX": (0x80, 0x7),
    "PUSHBUTTON": (0x80, 0x0 | WS_TABSTOP),
    "CHECKBOX": (0x80, 0x3 | WS_TABSTOP),
    "RADIO": (0x80, 0x9),
    "EDIT": (0x81, 0x80 | WS_BORDER | WS_TABSTOP),
    "COMBO": (0x85, 0x3 | WS_VSCROLL | WS_TABSTOP),
    "COMBOEDIT": (0x85, 0x2 | WS_VSCROLL | WS_TABSTOP),
    "LISTBOX": (0x83, 0x1 | WS_BORDER | WS_VSCROLL | WS_TABSTOP),
    "CONTROL": (None, WS_TABSTOP),
}


def text(value):
    return value.encode("utf-16-le") + b"\0\0"


def align(data):
    return data + b"\0" * (-len(data) % 4)


def options(words):
    out = {"hidden": False, "disabled": False, "child": False, "style": 0, "class": None}
    for word in words:
        if word in ("hidden", "disabled", "child"):
            out[word] = True
        elif word.startswith("style=+"):
            out["style"] |= int(word[7:], 0)
        elif word.startswith("class="):
            out["class"] = word[6:]
        else:
            raise ValueError("unknown option " + word)
    return out


def compile_template(path):
    header = None
    items = []
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            words = shlex.split(line)
            try:
                kind, ident, x, y, cx, cy, caption = words[:7]
                numbers = [int(v) for v in (ident, x, y, cx, cy)]
                opts = options(words[7:])
            except ValueError as error:
                sys.exit(f"{path}:{number}: {error}")
            if kind == "dialog":
                header = (numbers, caption, opts)
                continue
            if kind not in KINDS:
                sys.exit(f"{path}:{number}: unknown control kind {kind}")
            atom, style = KINDS[kind]
            if atom is None and not opts["class"]:
                sys.exit(f"{path}:{number}: CONTROL needs class=NAME")
            style |= WS_CHILD | opts["style"]
            if not opts["hidden"]:
                style |= WS_VISIBLE
            if opts["disabled"]:
                style |= WS_DISABLED
            item = struct.pack("<IIIhhhhI", 0, 0, style, *numbers[1:], numbers[0])
            if atom is not None:
                item += struct.pack("<HH", 0xFFFF, atom)
            else:
                item += text(opts["class"])
            item += text(caption) + struct.pack("<H", 0)
            items.append(item)
    if header is None:
        sys.exit(f"{path}: no dialog line")
    numbers, caption, opts = header
    style = DS_SETFONT | DS_FIXEDSYS | opts["style"]
    if opts["child"]:
        style |= WS_CHILD | DS_CONTROL
    else:
        style |= WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
    data = struct.pack("<HHIII", 1, 0xFFFF, 0, 0, style)
    data += struct.pack("<Hhhhh", len(items), *numbers[1:])
    data += b"\0\0" + b"\0\0" + text(caption)
    data += struct.pack("<HHBB", 8, 400, 0, 1) + text("MS Shell Dlg")
    for item in items:
        data = align(data) + item
    return data


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for path in sys.argv[2:]:
        name = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(out_dir, name + ".bin"), "wb") as out:
            out.write(compile_template(path))


if __name__ == "__main__":
    main()
