#!/usr/bin/env bash
# The capture demo runs on a simulated machine of its own: another process holding capture on the
# default machine does not stop it, and the demo leaves no machine folder behind.
#   demo_on_a_busy_machine.sh DEMO LIBRARY PEER
set -euo pipefail
demo=$1 library=$2 peer=$3
runtime=$(mktemp -d)
peer_pid=""
cleanup() {
    exec 3>&- 4<&- || true
    [ -n "$peer_pid" ] && wait "$peer_pid" 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT

# The default machine lives under XDG_RUNTIME_DIR, here a folder of this test's own; the demo's private
# folder goes under TMPDIR.
export XDG_RUNTIME_DIR=$runtime TMPDIR=$runtime/tmp
mkdir "$TMPDIR"
unset QUARROW_SIM_MACHINE

# The peer holds the capture owner's marker on the default machine, as a program that captures does.
mkfifo "$runtime/in" "$runtime/out"
"$peer" <"$runtime/in" >"$runtime/out" &
peer_pid=$!
exec 3>"$runtime/in" 4<"$runtime/out"
echo 'create Global\Brenholt.QuarrowKeyboardMouse.RurarozuRavire' >&3
read -r answer <&4
if [ "$answer" != "ok 0" ]; then
    echo "the peer answered: $answer"
    exit 1
fi

status=0
output=$("$demo" "$library" 2>&1) || status=$?
echo "$output"
if [ $status -ne 0 ] || ! grep -q 'node_quarrow_json_close -> 0' <<<"$output"; then
    echo "FAILED: the demo did not run to its end while another process held capture"
    exit 1
fi
if [ -n "$(ls -A "$TMPDIR")" ]; then
    echo "FAILED: the demo left its machine folder behind: $(ls -A "$TMPDIR")"
    exit 1
fi
echo exit >&3
