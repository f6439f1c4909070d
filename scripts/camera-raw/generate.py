#!/usr/bin/python3
"""Writes the synthetic camera-raw files of every maker module (maker_*.py) into a folder.

    scripts/camera-raw/generate.py OUTDIR [MODULE ...]

Each maker module defines `generate(outdir)` returning the list of file names it wrote, and may
define `check(outdir)` that reads its files back with tifffile. Makers add a module of their
own; nothing here lists them.
"""

import importlib
import pathlib
import sys


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    out = pathlib.Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    here = pathlib.Path(__file__).resolve().parent
    sys.path.insert(0, str(here))
    names = argv[2:] or sorted(p.stem for p in here.glob("maker_*.py"))
    for name in names:
        module = importlib.import_module(name)
        for written in module.generate(out):
            print(f"{name}: {written}")
        if hasattr(module, "check"):
            module.check(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
