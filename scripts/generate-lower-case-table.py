#!/usr/bin/env python3
"""Writes the lower-case table of src/text/lower_case.cpp (LOWER_RUNS) from Python's own Unicode data.

Every code point whose lower case is one other code point goes into the table (U+0130, whose lower
case is two code points, is handled apart in the code). Neighbouring code points with the same
offset, one or two apart, make one run.

    python3 scripts/generate-lower-case-table.py           # print the table
    python3 scripts/generate-lower-case-table.py --check   # does lower_case.cpp hold exactly this table?
    python3 scripts/generate-lower-case-table.py --write   # put it into lower_case.cpp

The table follows the Unicode version of the Python that runs this (Debian 12's python3: 14.0.0);
the comment above the table in lower_case.cpp names the version.
"""
import argparse
import pathlib
import sys
import unicodedata

NAMING = pathlib.Path(__file__).resolve().parent.parent / "src" / "text" / "lower_case.cpp"
START = "constexpr LowerRun LOWER_RUNS[] = {\n"
END = "\n};\n"
PER_LINE = 3
COLUMN = 29


def mappings():
    for code in range(sys.maxunicode + 1):
        if 0xD800 <= code <= 0xDFFF:
            continue
        lower = chr(code).lower()
        if len(lower) == 1 and ord(lower) != code:
            yield code, ord(lower) - code


def runs():
    found = []  # [first, last, stride, delta]
    for code, delta in mappings():
        if found:
            run = found[-1]
            gap = code - run[1]
            if run[3] == delta and (gap == run[2] or (run[0] == run[1] and gap in (1, 2))):
                run[1] = code
                run[2] = gap
                continue
        found.append([code, code, 1, delta])
    return found


def table():
    entries = [f"{{0x{a:04X}, 0x{b:04X}, {s}, {d}}}," for a, b, s, d in runs()]
    lines = []
    for i in range(0, len(entries), PER_LINE):
        row = entries[i:i + PER_LINE]
        lines.append("    " + "".join(e.ljust(COLUMN) for e in row[:-1]) + row[-1])
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true", help="exit 1 when lower_case.cpp holds another table")
    mode.add_argument("--write", action="store_true", help="replace the table in lower_case.cpp")
    args = parser.parse_args()
    text = table()
    if not (args.check or args.write):
        print(text)
        return 0
    source = NAMING.read_text(encoding="utf-8")
    begin = source.index(START) + len(START)
    end = source.index(END, begin)
    if args.check:
        same = source[begin:end] == text
        print(f"LOWER_RUNS in {NAMING.name} {'matches' if same else 'differs from'} "
              f"Unicode {unicodedata.unidata_version}")
        return 0 if same else 1
    NAMING.write_text(source[:begin] + text + source[end:], encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
