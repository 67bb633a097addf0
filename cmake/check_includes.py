#!/usr/bin/env python3
"""Keeps the layering of src/ and its map in docs/architecture.md true.

  check_includes.py ROOT          fails on an include that src/include_rules.txt does not allow, and on a
                                  layer map in docs/architecture.md that differs from the table
  check_includes.py ROOT --write  writes the layer map into docs/architecture.md
"""
import pathlib
import re
import sys

BEGIN = "<!-- layer map: written from src/include_rules.txt by ./do lint includes --write -->"
END = "<!-- end of layer map -->"
SYSTEM_HEADER = re.compile(r'#include <(windows|winioctl|setupapi|cfgmgr32|newdev|devguid|hidsdi|hidpi|hidclass)\.h>',
                           re.IGNORECASE)
LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_rules(root):
    rules = []  # (folder, allowed prefixes, description), highest first
    for line in (root / "src/include_rules.txt").read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        head, _, description = line.partition("|")
        folder, _, allowed = head.partition(":")
        rules.append((folder.strip(), allowed.split(), description.strip()))
    return rules


def layer_map(rules):
    width = max(len(folder) for folder, _, _ in rules) + 5
    lines = ["```"]
    for folder, allowed, description in rules:
        lines.append(f" {'src/' + folder:<{width}} {description}")
        lines.append(f" {'':<{width}}   may include: {' '.join(allowed) if allowed else 'nothing else'}")
    lines.append("```")
    return "\n".join(lines)


def check_includes(root, rules):
    allowed = {folder: prefixes for folder, prefixes, _ in rules}
    faults = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h") or not path.is_file():
            continue
        relative = path.relative_to(root / "src")
        folder = relative.parts[0]
        if len(relative.parts) == 1:
            continue
        if folder not in allowed:
            faults.append(f"src/{relative}: folder {folder} is not in src/include_rules.txt")
            continue
        text = path.read_text()
        if folder != "platform" and folder != "sim" and SYSTEM_HEADER.search(text):
            faults.append(f"src/{relative}: a system header outside src/platform")
        for target in LOCAL_INCLUDE.findall(text):
            if "/" not in target:
                continue
            if target.startswith(folder + "/"):
                continue
            if not any(target.startswith(prefix.rstrip("/") + "/") for prefix in allowed[folder]):
                faults.append(f"src/{relative}: includes {target}, which {folder} may not include")
    return faults


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    write = "--write" in sys.argv[2:]
    rules = read_rules(root)
    faults = check_includes(root, rules)
    doc_path = root / "docs/architecture.md"
    doc = doc_path.read_text()
    start, end = doc.find(BEGIN), doc.find(END)
    if start < 0 or end < start:
        faults.append(f"docs/architecture.md: no layer map between '{BEGIN}' and '{END}'")
    else:
        wanted = doc[:start] + BEGIN + "\n" + layer_map(rules) + "\n" + doc[end:]
        if wanted != doc:
            if write:
                doc_path.write_text(wanted)
                print("docs/architecture.md: layer map written")
            else:
                faults.append("docs/architecture.md: the layer map differs from src/include_rules.txt "
                              "(./do lint includes --write)")
    for fault in faults:
        print(fault)
    if not faults:
        print(f"includes: {len(rules)} layers, every include allowed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
