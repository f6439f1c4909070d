"""Compares a page's content as the library read it (one instruction a line, an inline image
as "<<dict>> BI", "ID count", "EI") with pikepdf's parse of the same page. Prints the first
difference and exits 1; exits 0 when every instruction agrees."""
import sys
from decimal import Decimal

import pikepdf

path, page, ours_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
password = sys.argv[4] if len(sys.argv) > 4 else ""


def same(a, b):
    if isinstance(a, (int, float, Decimal)) and isinstance(b, (int, float, Decimal)):
        return abs(float(a) - float(b)) <= 1e-4 * max(1.0, abs(float(b)))
    if isinstance(a, pikepdf.Name) or isinstance(b, pikepdf.Name):
        return str(a) == str(b)
    if isinstance(a, (pikepdf.String, str, bytes)) or isinstance(b, (pikepdf.String, str, bytes)):
        return bytes(a) == bytes(b)
    if isinstance(a, pikepdf.Array) and isinstance(b, pikepdf.Array):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, pikepdf.Dictionary) and isinstance(b, pikepdf.Dictionary):
        return set(a.keys()) == set(b.keys()) and all(same(a[k], b[k]) for k in a.keys())
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b
    return a == b


# The operators of ISO 32000-1 Annex A; the library skips any other with its operands.
KNOWN = set("b B b* B* BDC BI BMC BT BX c cm CS cs d d0 d1 Do DP EI EMC ET EX f F f* G g gs h i "
            "ID j J K k l m M MP n q Q re RG rg ri s S SC sc SCN scn sh T* Tc Td TD Tf Tj TJ TL "
            "Tm Tr Ts Tw Tz v w W W* y ' \"".split())
assert len(KNOWN) == 73

pdf = pikepdf.open(path, password=password)
theirs = []
for operands, op in pikepdf.parse_content_stream(pdf.pages[page - 1]):
    if str(op) == "INLINE IMAGE":
        image = operands[0]
        data = image._data.unparse()
        # qpdf keeps the white space before EI with the data.
        if data and data[-1:] in b" \t\r\n\f\0":
            data = data[:-1]
        # The dictionary as written (pikepdf's own expands the abbreviations).
        text = image.unparse()
        text = text[2:text.index(b"\nID\n")]
        (written, _), = pikepdf.parse_content_stream(pikepdf.Stream(pdf, b"<<" + text + b">> pop"))
        theirs += [("BI", list(written)), ("ID", [len(data)]), ("EI", [])]
    elif str(op) in KNOWN:
        theirs.append((str(op), list(operands)))

ours = []
for line in open(ours_path, "rb").read().split(b"\n"):
    if not line:
        continue
    if line.endswith(b" BI"):
        (operands, _), = pikepdf.parse_content_stream(pikepdf.Stream(pdf, line[:-3] + b" pop"))
        ours.append(("BI", list(operands)))
    elif line.startswith(b"ID "):
        ours.append(("ID", [int(line[3:])]))
    else:
        (operands, op), = pikepdf.parse_content_stream(pikepdf.Stream(pdf, line))
        ours.append((str(op), list(operands)))

for i, (a, b) in enumerate(zip(ours, theirs)):
    if a[0] != b[0] or len(a[1]) != len(b[1]) or not all(same(x, y) for x, y in zip(a[1], b[1])):
        print(f"instruction {i}: ours {a!r} theirs {b!r}")
        sys.exit(1)
if len(ours) != len(theirs):
    print(f"ours has {len(ours)} instructions, theirs {len(theirs)}")
    sys.exit(1)
print(f"{len(ours)} instructions agree")
