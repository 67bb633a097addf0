#!/usr/bin/env python3
"""Prints the coverage that gcovr measured (its JSON output) as one table per file with a total: lines
and branches taken, then the lines that no test ran, as ranges, so that untested paths can be found."""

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


def main(path):
    with open(path, encoding="utf-8") as source:
        report = json.load(source)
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


if __name__ == "__main__":
    main(sys.argv[1])
