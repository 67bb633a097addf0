#!/usr/bin/env bash
# ./do never ends a checking run without saying why and the closing line "N passed, N failed", and a
# Wine prefix that an earlier run left half made is made again.
#   do_says_why.sh <repository root> early-ends|wine-prefix
# Every ./do here builds into a folder of this test's own (BUILD_ROOT), never into the repository's.
set -euo pipefail
root=$1 which=$2
work=$(mktemp -d)
cleanup() {
    for prefix in "$work"/*/windows/wineprefix; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0

# Runs ./do with the given environment and arguments; its output is in $work/out, its status in status.
status=0
run_do() { # name env... -- arguments...
    local name=$1 env=()
    shift
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    mkdir -p "$work/$name"
    status=0
    env BUILD_ROOT="$work/$name" ${env[@]+"${env[@]}"} "$root/do" "$@" >"$work/out" 2>&1 </dev/null || status=$?
}

expect() { # name status closing-line pattern...
    local name=$1 want=$2 closing=$3 pattern last
    shift 3
    last=$(tail -1 "$work/out")
    local bad=()
    [ "$status" = "$want" ] || bad+=("it answered $status, not $want")
    [ "$last" = "$closing" ] || bad+=("its last line is '$last', not '$closing'")
    for pattern in "$@"; do
        grep -q -E -e "$pattern" "$work/out" || bad+=("it does not say /$pattern/")
    done
    if [ ${#bad[@]} -eq 0 ]; then
        echo "ok: $name"
        return
    fi
    echo "FAIL: $name: $(printf '%s; ' "${bad[@]}")it printed:"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
}

# A prefix as a wineboot that failed under load leaves it: the folder with an empty system32, which Wine
# does not update by itself, so that every Wine program fails to load kernel32.dll.
half_made_prefix() { # folder
    mkdir -p "$1/drive_c/windows/system32"
    echo disable >"$1/.update-timestamp"
}

case "$which" in
early-ends)
    run_do unknown-test-part -- test linux nonsense
    expect "an unknown part of ./do test" 2 "0 passed, 1 failed" "^unknown part: nonsense \(linux asan tsan windows node\)$"
    run_do unknown-lint-part -- lint nonsense
    expect "an unknown part of ./do lint" 2 "0 passed, 1 failed" "^unknown part: nonsense \(format includes tidy js\)$"
    # A build folder that cannot be made (its parent is a file) fails the build of the part.
    touch "$work/file"
    status=0
    BUILD_ROOT=$work/file/build "$root/do" test linux >"$work/out" 2>&1 </dev/null || status=$?
    expect "a build that fails" 1 "0 passed, 1 failed" "^build failed: linux$"
    # The package manager fails (another installation holds its lock) where nothing expected it: the
    # run says which command failed.
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
    printf '#!/bin/sh\necho "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2\nexit 100\n' >"$work/bin/apt-get"
    printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
    chmod +x "$work/bin"/*
    run_do locked-packages "PATH=$work/bin:$PATH" -- test linux
    expect "a package manager that fails" 100 "0 passed, 1 failed" "^installing: " \
        "^\./do test ended early: '.*apt-get .*' \(line [0-9]+ of \./do\) answered 100$"
    ;;
wine-prefix)
    # Made again on purpose by a wineboot that leaves it half made once more: both attempts fail, and
    # the run says so.
    half_made_prefix "$work/stays-half-made/windows/wineprefix"
    printf '#!/bin/sh\nmkdir -p "$WINEPREFIX/drive_c/windows/system32" && echo disable >"$WINEPREFIX/.update-timestamp"\n' \
        >"$work/half-made-wineboot"
    chmod +x "$work/half-made-wineboot"
    run_do stays-half-made "QUARROW_WINEBOOT=$work/half-made-wineboot" -- wine-prefix
    expect "a prefix that cannot be made" 1 "0 passed, 1 failed" \
        "^the Wine prefix .* does not work \('cmd /c exit' answered [0-9]+, system32 is empty .*\): making it again$" \
        "^the Wine prefix made by attempt 2 of 2 does not work: " \
        "^FAIL: no working Wine prefix at .*: 'cmd /c exit' answered [0-9]+, system32 is empty \(.*kernel32.*\)"
    # Found and made again by wineboot itself: a Wine program then runs in it.
    prefix=$work/mended/windows/wineprefix
    half_made_prefix "$prefix"
    run_do mended -- wine-prefix
    expect "a half-made prefix" 0 "1 passed, 0 failed" "^the Wine prefix .* does not work .*: making it again$" \
        "^a Wine program runs in $prefix$"
    answer=0
    WINEPREFIX=$prefix WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit </dev/null >"$work/out" 2>&1 || answer=$?
    if [ $answer -ne 0 ] || [ ! -f "$prefix/drive_c/windows/system32/kernel32.dll" ]; then
        echo "FAIL: 'cmd /c exit' answered $answer in the prefix said to be made again:"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    fi
    ;;
*)
    echo "usage: do_says_why.sh ROOT early-ends|wine-prefix"
    exit 2
    ;;
esac
[ $failures -eq 0 ]
