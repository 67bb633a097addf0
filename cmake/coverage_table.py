#!/usr/bin/env python3
"""Prints the coverage that gcovr measured (its JSON output) as one table per file with a total: lines
and branches taken, then one line per library folder, then the lines that no test ran, as ranges, so
that untested paths can be found.

    coverage_table.py COVERAGE.json LIBRARY_FOLDERS.txt

LIBRARY_FOLDERS.txt names the folders of src/ that the library is built from, one a line (the build
writes it from its own list). A folder with no file in the table fails the run: its code is not measured.
"""

import json
import sys


def ranges(numbers):
    out = []
    for n in sorted(numbers):
        if out and n == out[-1][1] + 1:
            out[-1][1] = n
        else:
            out.append([n, n])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in out)


def percent(done, total):
    return f"{100.0 * done / total:5.1f}%" if total else "    -"


def folder_of(name):
    parts = name.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "src" else None


def main(path, folders_path):
    with open(path, encoding="utf-8") as source:
        report = json.load(source)
    with open(folders_path, encoding="utf-8") as source:
        folders = [line.strip() for line in source if line.strip()]
    rows = []
    for entry in report["files"]:
        lines = [line for line in entry["lines"] if not line.get("gcovr/noncode", False)]
        run = sum(1 for line in lines if line["count"] > 0)
        branches = [branch for line in lines for branch in line.get("branches", [])]
        taken = sum(1 for branch in branches if branch["count"] > 0)
        untested = [line["line_number"] for line in lines if line["count"] == 0]
        rows.append((entry["file"], run, len(lines), taken, len(branches), untested))
    rows.sort()
    width = max([len(row[0]) for row in rows] + [len("TOTAL")])
    print(f"{'File':<{width}}  {'Lines':>11} {'':>6}  {'Branches':>11} {'':>6}")
    for name, run, total, taken, branches, _ in rows:
        print(f"{name:<{width}}  {run:>5}/{total:<5} {percent(run, total)}  {taken:>5}/{branches:<5} "
              f"{percent(taken, branches)}")
    run = sum(row[1] for row in rows)
    total = sum(row[2] for row in rows)
    taken = sum(row[3] for row in rows)
    branches = sum(row[4] for row in rows)
    print(f"{'TOTAL':<{width}}  {run:>5}/{total:<5} {percent(run, total)}  {taken:>5}/{branches:<5} "
          f"{percent(taken, branches)}")
    print("\nLines no test ran:")
    for name, _, _, _, _, untested in rows:
        if untested:
            print(f"  {name}: {ranges(untested)}")
    print("\nPer library folder:")
    missing = []
    for folder in folders:
        mine = [row for row in rows if folder_of(row[0]) == folder]
        if not mine:
            missing.append(folder)
            continue
        run, total = sum(row[1] for row in mine), sum(row[2] for row in mine)
        taken, branches = sum(row[3] for row in mine), sum(row[4] for row in mine)
        print(f"  src/{folder + '/':<10} {len(mine):>3} files  lines {percent(run, total)}  "
              f"branches {percent(taken, branches)}")
    others = sorted({folder_of(row[0]) or row[0] for row in rows} - set(folders))
    if others:
        print(f"also measured, not a library folder: {', '.join(others)}")
    if missing:
        print(f"FAIL: library folders with no file in the table: {', '.join('src/' + f for f in missing)}")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
