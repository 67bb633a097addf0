#!/usr/bin/env bash
# The coverage table (cmake/coverage_table.py) gives one line per library folder with its figures, and
# fails, naming it, when a library folder has no file in the table.
#   check_coverage_table.sh <repository root>
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two files: src/codec/a.cpp with 3 of 4 lines run and 1 of 2 branches taken, src/rules/b.cpp with its
# one line run; a line that is no code does not count.
cat >"$work/coverage.json" <<'JSON'
{"files": [
 {"file": "src/codec/a.cpp", "lines": [
  {"line_number": 1, "count": 2, "branches": [{"count": 1}, {"count": 0}]},
  {"line_number": 2, "count": 1}, {"line_number": 3, "count": 0}, {"line_number": 4, "count": 5},
  {"line_number": 5, "count": 0, "gcovr/noncode": true}]},
 {"file": "src/rules/b.cpp", "lines": [{"line_number": 7, "count": 1}]}
]}
JSON
failures=0
check() { # name folders want-status pattern...
    local name=$1 folders=$2 want=$3 status=0 pattern
    shift 3
    printf '%s\n' $folders >"$work/folders.txt"
    python3 "$root/cmake/coverage_table.py" "$work/coverage.json" "$work/folders.txt" >"$work/out" 2>&1 || status=$?
    local bad=()
    [ $status -eq "$want" ] || bad+=("it answered $status, not $want")
    for pattern in "$@"; do
        grep -q -E -e "$pattern" "$work/out" || bad+=("it does not say /$pattern/")
    done
    if [ ${#bad[@]} -eq 0 ]; then
        echo "ok: $name"
    else
        echo "FAIL: $name: $(printf '%s; ' "${bad[@]}")it printed:"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    fi
}
check "every folder measured" "codec rules" 0 "^  src/codec/ +1 files  lines  75.0%  branches  50.0%$" \
    "^  src/rules/ +1 files  lines 100.0%  branches     -$" "^  src/codec/a.cpp: 3$"
check "a folder left out" "codec errors rules setup" 1 \
    "^FAIL: library folders with no file in the table: src/errors, src/setup$"
check "a measured folder that is not the library's" "rules" 0 "^also measured, not a library folder: codec$"
[ $failures -eq 0 ]
