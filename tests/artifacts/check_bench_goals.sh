#!/usr/bin/env bash
# Every goal line that a benchmark prints is listed in bench/README.md's table, with its baseline, and the
# table lists no goal that nothing prints.
#   check_bench_goals.sh <repository root>
set -euo pipefail
root=$1
printed=$(
    {
        grep -ohE 'print_goal\("[a-z0-9_]+"' "$root"/bench/*.cpp | sed -E 's/print_goal\("([a-z0-9_]+)"/\1/'
        grep -ohE '\bgoal\("[a-z0-9_]+"' "$root"/bench/*.py | sed -E 's/goal\("([a-z0-9_]+)"/\1/'
        grep -ohE "printGoal\('[a-z0-9_]+'" "$root"/hosts/node/bench/*.js | sed -E "s/printGoal\('([a-z0-9_]+)'/\1/"
    } | sort -u
)
listed=$(grep -E '^\| `' "$root/bench/README.md" | cut -d'|' -f2 | grep -oE '`[a-z0-9_]+`' | tr -d '`' | sort -u)
[ -n "$printed" ] || { echo "FAIL: no goal line found in the benchmarks"; exit 1; }
missing=$(comm -23 <(echo "$printed") <(echo "$listed"))
stale=$(comm -13 <(echo "$printed") <(echo "$listed"))
[ -z "$missing" ] || { echo "FAIL: goal lines not in bench/README.md: $missing"; exit 1; }
[ -z "$stale" ] || { echo "FAIL: bench/README.md lists goals that nothing prints: $stale"; exit 1; }
echo "ok: $(echo "$printed" | wc -l) goal lines, each in bench/README.md"
