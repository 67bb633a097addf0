#!/usr/bin/env bash
# Instructions per forwarded record on the capture thread, counted by callgrind (stable on a loaded
# machine, where times are not): the record's examination (device look-up and filter decision under
# state_lock), the driver client's send wrapper around the double's count-1 send, and the whole round;
# then the examination again with rules set that apply to no device, so that the panic chord is matched
# on every record.
#   bench/callgrind_counts.sh build/linux/bin/callgrind_forwarding
set -euo pipefail
program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs the program under callgrind with the arguments after the name, into the folder $work/NAME; prints
# the number of records forwarded.
counted_run() { # name [argument...]
    local name=$1
    shift
    mkdir -p "$work/$name"
    (cd "$work/$name" && valgrind --tool=callgrind --callgrind-out-file="$work/$name/out" "$program" "$@" 2>/dev/null |
        sed -n 's/^forwarded \([0-9]*\)$/\1/p')
    callgrind_annotate --inclusive=yes --threshold=100 "$(ls "$work/$name"/out.* | head -1)" >"$work/$name/annotated" 2>/dev/null
}
forwarded=$(counted_run plain)
annotated=$work/plain/annotated
# Inclusive instructions of the first function whose name matches the pattern, 0 when none does.
count() {
    grep -E "$1" "$annotated" | head -1 | awk '{ gsub(",", "", $1); print $1 }' | grep . || echo 0
}
examination=':quarrow::capture::\(anonymous namespace\)::Examined quarrow::capture::\(anonymous namespace\)::examine<quarrow::driver::KeyboardInputRecord>'
examine=$(count "$examination")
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
# The panic chord is matched on every keyboard record before anything else: with rules set (and so the
# chord armed), forwarding a record may cost at most 3% more of the capture thread's work; a record of one
# of the chord's keys (Escape repeated), which the check follows furthest, at most 4% more.
chord_goal() { # name goal argument...
    local name=$1 bound=$2
    shift 2
    local records
    records=$(counted_run "$name" "$@")
    annotated=$work/$name/annotated
    local loop
    loop=$(count ':quarrow::capture::run_capture\(')
    echo "  the whole loop with the panic chord armed ($*), over $records records: $(awk -v n="$loop" -v d="$records" 'BEGIN { printf "%.0f", n / d }')"
    goal "$name" "$(awk -v c="$loop" -v cf="$records" -v p="$capture" -v pf="$forwarded" 'BEGIN { print (c / cf) / (p / pf) }')" "$bound"
}
chord_goal forwarding_loop_with_panic_chord_vs_without 1.03 chord
chord_goal forwarding_loop_of_a_chord_key_with_panic_chord_vs_without 1.04 chord escape
