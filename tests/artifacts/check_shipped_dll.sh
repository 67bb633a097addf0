#!/usr/bin/env bash
# The shipped DLL: a version resource with the build's version number, no debug information, no symbol
# table and no absolute path of the build machine; its debug information lies beside it and is named by
# its debug link.
#   check_shipped_dll.sh <library.dll> <version> <source folder> <build folder>
set -euo pipefail
library=$1 version=$2 source=$3 build=$4
fail() { echo "FAIL: $*"; exit 1; }

headers=$(x86_64-w64-mingw32-objdump -h "$library")
if echo "$headers" | grep -q -E ' \.debug_'; then
    fail "the DLL carries debug sections"
fi
symbols=$(x86_64-w64-mingw32-objdump -t "$library" | grep -c -E '^\[ *[0-9]+\]' || true)
[ "$symbols" = 0 ] || fail "the DLL carries a symbol table of $symbols entries"
echo "$headers" | grep -q ' \.gnu_debuglink' || fail "the DLL has no debug link"
section=$(mktemp)
trap 'rm -f "$section" "$section.copy"' EXIT
x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$section" "$library" "$section.copy"
rm -f "$section.copy"
# The file name, up to its NUL; the padding and the checksum follow it.
link=$(tr '\0' '\n' <"$section" | head -n 1)
[ "$link" = "$(basename "$library").debug" ] || fail "the debug link names '$link'"
[ -f "$library.debug" ] || fail "no debug information beside the DLL"
x86_64-w64-mingw32-objdump -h "$library.debug" | grep -q ' \.debug_info' || fail "the debug file holds no debug information"

text=$(strings -a "$library"; strings -a -e l "$library")
for path in "$source" "$build"; do
    if echo "$text" | grep -q -F "$path"; then
        fail "the DLL names the build machine's path $path"
    fi
done
if echo "$text" | grep -q -E '\.(cpp|hpp)$'; then
    fail "the DLL names a source file: $(echo "$text" | grep -E '\.(cpp|hpp)$' | head -3 | tr '\n' ' ')"
fi
# Version resource strings are UTF-16.
for value in "ProductName" "rezozaviverAdadARA" "FileVersion" "ProductVersion" "$version"; do
    echo "$text" | grep -q -x -F "$value" || fail "the version resource lacks '$value'"
done
echo "ok: shipped DLL $version"
