#!/usr/bin/env bash
# Instructions per forwarded record on the capture thread, counted by callgrind (stable on a loaded
# machine, where times are not): the record's examination (device look-up and filter decision under
# state_lock), the driver client's send wrapper around the double's count-1 send, and the whole round.
#   bench/callgrind_counts.sh build/linux/bin/callgrind_forwarding
set -euo pipefail
program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
forwarded=$(cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/out" "$program" 2>/dev/null |
    sed -n 's/^forwarded \([0-9]*\)$/\1/p')
dump=$(ls "$work"/out.* | head -1)
annotated=$work/annotated
callgrind_annotate --inclusive=yes --threshold=100 "$dump" >"$annotated" 2>/dev/null
# Inclusive instructions of the first function whose name matches the pattern, 0 when none does.
count() {
    grep -E "$1" "$annotated" | head -1 | awk '{ gsub(",", "", $1); print $1 }' | grep . || echo 0
}
examine=$(count ':quarrow::capture::\(anonymous namespace\)::Examined quarrow::capture::\(anonymous namespace\)::examine<quarrow::driver::KeyboardInputRecord>')
client_send=$(count ':quarrow::driver::send_keyboard_input\(')
double_send=$(count ':quarrow::driver_double::\(anonymous namespace\)::double_device_io_control\(')
capture=$(count ':quarrow::capture::run_capture\(')
per() { awk -v n="$1" -v d="$forwarded" 'BEGIN { printf "%.0f", n / d }'; }
echo "callgrind, instructions per forwarded record over $forwarded records:"
echo "  examination (look-up and filter decision, state_lock included): $(per "$examine")"
echo "  driver client's send wrapper (send_keyboard_input less the double's I/O control): $(per $((client_send - double_send)))"
echo "  the double's count-1 send: $(per "$double_send")"
echo "  the capture thread's whole loop (read, examination, forwarding, the double's work): $(per "$capture")"
# The design is one count-1 send per forwarded record: the goals hold the rest of the round to it, as
# instruction counts rather than times.
goal() { # name value goal
    awk -v name="$1" -v value="$2" -v goal="$3" \
        'BEGIN { printf "goal %s: %.3g (at most %.3g) %s\n", name, value, goal, value <= goal ? "met" : "missed" }'
}
goal forwarding_loop_instructions_vs_count1_send "$(awk -v c="$capture" -v s="$double_send" 'BEGIN { print c / s }')" 2.5
goal forwarding_library_instructions_per_record "$(per $((examine + client_send - double_send)))" 200
