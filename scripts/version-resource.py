#!/usr/bin/python3
"""Writes an RT_VERSION resource block (VS_VERSIONINFO with its fixed info, one string table
and the translation list) for tsl_resources.

  version-resource.py OUT FILE-VERSION PRODUCT-VERSION [LANGCP] [Key=Value ...]

Versions are a.b.c.d; LANGCP is the string table's name, "040904b0" by default.
"""
import struct
import sys


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def node(key, value=b"", text=False, children=b""):
    # wLength, wValueLength (characters for text), wType, key, padding, value, padding, children
    key_bytes = (key + "\0").encode("utf-16-le")
    value_length = len(value) // 2 if text else len(value)
    head = pad4(struct.pack("<HHH", 0, value_length, 1 if text else 0) + key_bytes)
    body = pad4(head + value) + children
    return struct.pack("<H", len(body)) + body[2:]


def version(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return (a << 16) | b, (c << 16) | d


def main():
    out, file_version, product_version = sys.argv[1:4]
    rest = sys.argv[4:]
    langcp = "040904b0"
    if rest and "=" not in rest[0]:
        langcp = rest.pop(0)
    fv, pv = version(file_version), version(product_version)
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, fv[0], fv[1], pv[0], pv[1], 0x3F, 0,
                        0x40004, 2, 0, 0, 0)
    strings = b""
    for pair in rest:
        key, value = pair.split("=", 1)
        strings += pad4(node(key, (value + "\0").encode("utf-16-le"), text=True))
    table = node(langcp, text=True, children=strings)
    string_info = node("StringFileInfo", text=True, children=pad4(table))
    translation = struct.pack("<HH", int(langcp[:4], 16), int(langcp[4:], 16))
    var_info = node("VarFileInfo", text=True, children=node("Translation", translation))
    block = node("VS_VERSION_INFO", fixed, children=pad4(string_info) + var_info)
    with open(out, "wb") as f:
        f.write(block)


if __name__ == "__main__":
    main()
