#!/usr/bin/env python3
"""Writes the compile database that `./do lint tidy` runs clang-tidy over: every C++ file of the repository
once, each with the flags of one build that compiles it.

    tidy_database.py ROOT OUT LINUX FUZZ WINDOWS

LINUX, FUZZ and WINDOWS are configured build folders. A file takes the entry of the first build that
compiles it, in that order: the Linux build compiles the library, the simulated machine, the tests, the
benchmarks, the examples and tools/; the fuzz build (clang) adds fuzz/ (its other files are the Linux
build's again); the Windows build (mingw-w64) adds the files that only Windows compiles, read by clang for the mingw-w64 target on the headers of the
cross compiler. A file compiled by several targets of one build (with the same flags) is checked once.

Prints the C++ sources of the repository that no build compiles, which clang-tidy does not see, and fails
when there is one, so that nothing leaves the check unnoticed.
"""

import json
import os
import shlex
import subprocess
import sys

# Options of g++ that clang refuses as unknown. Any other refusal fails the tidy run, naming the option.
GCC_ONLY_OPTIONS = {"-fno-keep-inline-dllexport"}
WINDOWS_TARGET = "x86_64-w64-mingw32"


def read_database(folder):
    with open(os.path.join(folder, "compile_commands.json"), encoding="utf-8") as f:
        return json.load(f)


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def cross_compiler_include_options(compiler):
    """The include search of the cross compiler, as clang options: its C++ library headers first, then the
    mingw-w64 headers after clang's own. The compiler's internal folders (intrinsics written for g++) are
    left to clang's own headers."""
    listing = subprocess.run([compiler, "-xc++", "-E", "-v", os.devnull], capture_output=True, text=True,
                             check=True).stderr.splitlines()
    start = listing.index("#include <...> search starts here:") + 1
    end = listing.index("End of search list.")
    options = ["-nostdlibinc"]
    for line in listing[start:end]:
        folder = os.path.normpath(line.strip())
        if "/include/c++" in folder:
            options += ["-isystem", folder]
        elif "/lib/gcc/" not in folder:
            options += ["-idirafter", folder]
    return options


def windows_entry(entry, include_options):
    arguments = arguments_of(entry)
    kept = [a for a in arguments[1:] if a not in GCC_ONLY_OPTIONS]
    return {
        "directory": entry["directory"],
        "file": entry["file"],
        "arguments": ["clang++", f"--target={WINDOWS_TARGET}"] + include_options + kept,
    }


def absolute(entry):
    return os.path.normpath(os.path.join(entry["directory"], entry["file"]))


def main():
    root, out, linux, fuzz, windows = (os.path.abspath(a) for a in sys.argv[1:6])
    sources = subprocess.run(["git", "ls-files", "*.c", "*.cpp"], cwd=root, capture_output=True, text=True,
                             check=True).stdout.split()
    ours = {os.path.join(root, s) for s in sources}
    chosen = {}
    for entry in read_database(linux) + read_database(fuzz):
        path = absolute(entry)
        if path in ours:
            chosen.setdefault(path, entry)
    include_options = None
    for entry in read_database(windows):
        path = absolute(entry)
        if path not in ours or path in chosen:
            continue
        if include_options is None:
            include_options = cross_compiler_include_options(arguments_of(entry)[0])
        chosen[path] = windows_entry(entry, include_options)

    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(list(chosen.values()), f, indent=1)

    unseen = [s for s in sources if os.path.join(root, s) not in chosen]
    for s in unseen:
        print(f"tidy: no build compiles {s}: clang-tidy cannot check it")
    return 1 if unseen else 0


if __name__ == "__main__":
    sys.exit(main())
