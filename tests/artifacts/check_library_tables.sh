#!/usr/bin/env bash
# Checks the export table of the built library, and for the DLL its import table:
#   linux <library.so>    exactly the four exports and the simulated machine's control call; no
#                         thread_local object with a destructor
#   windows <library.dll> exactly the four exports; only system DLLs imported, no compiler runtime
#   windows-testing <dll> the testing DLL (driver double inside): the four exports and the control call;
#                         the same imports
set -euo pipefail
kind=$1 library=$2
expected="node_quarrow_json_call node_quarrow_json_close node_quarrow_json_free node_quarrow_json_open"
fail() { echo "FAIL: $*"; exit 1; }

case "$kind" in
linux)
    exports=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
    [ "$exports" = "$expected quarrow_sim_control" ] || fail "exports are: $exports"
    # A thread_local with a destructor registers it through __cxa_thread_atexit on each thread's first
    # use, which keeps the library loaded for as long as that thread lives: dlclose would not unload it.
    if grep -q '__cxa_thread_atexit' <<<"$(nm -D --undefined-only "$library")"; then
        fail "a thread_local object with a destructor keeps the library loaded (__cxa_thread_atexit)"
    fi
    ;;
windows | windows-testing)
    table=$(x86_64-w64-mingw32-objdump -p "$library")
    exports=$(echo "$table" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^[ \t]*\[ *[0-9]+\] / {print $NF; next} on {on = 0}' |
        sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$kind" = windows-testing ]; then
        [ "$exports" = "$expected quarrow_sim_control" ] || fail "exports are: $exports"
    else
        [ "$exports" = "$expected" ] || fail "exports are: $exports"
    fi
    system_dlls="ADVAPI32.DLL CFGMGR32.DLL HID.DLL KERNEL32.DLL MSVCRT.DLL NEWDEV.DLL SETUPAPI.DLL USER32.DLL"
    for dll in $(echo "$table" | sed -n 's/^\s*DLL Name: //p' | tr '[:lower:]' '[:upper:]'); do
        case " $system_dlls " in
        *" $dll "*) ;;
        *) fail "imports $dll, which is not a system DLL" ;;
        esac
    done
    ;;
*)
    fail "unknown kind $kind"
    ;;
esac
echo "ok: $kind library tables"
