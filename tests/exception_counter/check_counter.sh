#!/usr/bin/env bash
# The exception counter of every test program, seen from outside: runs each test of the probe alone (or
# two together) and checks the program's exit status and what it says.
#   check_counter.sh linux|windows PROBE [RUNNER]   (RUNNER: what runs a Windows program, cmake/wine-run)
set -uo pipefail
kind=$1 probe=$2
runner=()
[ $# -ge 3 ] && runner=("$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME FILTER STATUS PATTERN...: the probe run with FILTER exits with STATUS and prints lines
# matching each extended regular expression PATTERN. Output goes to a file: under Wine, a command
# substitution would wait for the Wine server.
expect() {
    local name=$1 filter=$2 status=$3 got=0 pattern
    shift 3
    "${runner[@]}" "$probe" --gtest_filter="$filter" </dev/null >"$work/out" 2>&1 || got=$?
    if [ "$got" -ne "$status" ]; then
        echo "FAIL: $name: exit status $got, expected $status"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
        return
    fi
    for pattern in "$@"; do
        if ! tr -d '\r' <"$work/out" | grep -E -q -- "$pattern"; then
            echo "FAIL: $name: no line matches: $pattern"
            sed 's/^/    /' "$work/out"
            failures=$((failures + 1))
            return
        fi
    done
    echo "ok: $name"
}

# What names an exception: its type (on Windows, which shows the counter no type, that it was one) and
# the frames that raised it.
named() { # TYPE
    local type=$1
    [ "$kind" = linux ] || type="C\+\+ exception"
    echo "$type raised at( [^ ;]+\+0x[0-9a-f]+)+"
}
counted="C\+\+ exception\(s\) raised on a host thread"

expect "a test that raises nothing passes" Probe.PassesWithoutRaising 0 '^\[  PASSED  \] 1 test'
expect "a test that raises and catches fails, named, with the count and the exception" \
    Probe.RaisesAndCatchesOnTheTestThread 1 \
    "Probe\.RaisesAndCatchesOnTheTestThread: 1 $counted.*: $(named 'std::runtime_error')" \
    '^\[  FAILED  \] Probe\.RaisesAndCatchesOnTheTestThread'
expect "ten are counted and the first four named" Probe.RaisesTenTimes 1 \
    "Probe\.RaisesTenTimes: 10 $counted.*: $(named 'std::out_of_range')(; $(named 'std::out_of_range')){3}; and 6 more"
expect "the runtime library's own throws count" Probe.TheRuntimeLibraryRaises 1 \
    "Probe\.TheRuntimeLibraryRaises: 1 $counted.*: $(named 'std::invalid_argument')"
expect "another host thread's throws count" Probe.RaisesOnAnotherHostThread 1 \
    "Probe\.RaisesOnAnotherHostThread: 1 $counted.*: $(named 'std::logic_error')"
expect "raising on purpose is not counted" Probe.RaisesOnPurpose 0 '^\[  PASSED  \] 1 test'
expect "the library's own threads are not counted" Probe.RaisesOnALibraryThread 0 '^\[  PASSED  \] 1 test'
expect "only the test that raised fails" 'Probe.RaisesAndCatchesOnTheTestThread:Probe.PassesWithoutRaising' 1 \
    '^\[  FAILED  \] Probe\.RaisesAndCatchesOnTheTestThread' '^\[       OK \] Probe\.PassesWithoutRaising' \
    '^\[  PASSED  \] 1 test'
expect "a throw outside any test fails the program" RaisingSetUp.PassesItself 1 \
    '^\[  PASSED  \] 1 test' "^FAILED: 1 $counted outside any test: $(named 'std::domain_error')"
# Windows shows the counter no type, so there a lack of memory counts too.
if [ "$kind" = linux ]; then
    expect "a lack of memory is not counted" Probe.RunsOutOfMemory 0 '^\[  PASSED  \] 1 test'
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
