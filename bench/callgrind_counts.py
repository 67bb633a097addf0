#!/usr/bin/env python3
"""Instruction counts of the capture and driver paths, by callgrind (repeatable on a loaded machine,
where times are not). Runs the program of bench/callgrind_paths.cpp under callgrind twice, with one and
with three forwarding turns: the capture thread's dump at the end of each run holds its whole life, so
the difference of the two runs is exactly two turns of forwarding, with the thread's start and end
cancelled out. The driver client's windows are dumps of the main thread.

    bench/callgrind_counts.py build/linux/bin/callgrind_paths
"""

import collections
import os
import re
import subprocess
import sys
import tempfile

EXAMINE = re.compile(r"::examine<quarrow::driver::KeyboardInputRecord>")
FORWARD = re.compile(r"::forward<quarrow::driver::KeyboardInputRecord>")
CLIENT_SEND = re.compile(r"^quarrow::driver::send_keyboard_input\(")
CLIENT_READ = re.compile(r"^quarrow::driver::read_keyboard_input\(")
DOUBLE_IO = re.compile(r"::double_device_io_control\(")
CAPTURE = re.compile(r"^quarrow::capture::run_capture\(")

SINGLES = 200

CLONE = re.compile(r" \[clone [^\]]*\]")
# "COST (PCT)  *  file:function [object]" for a function, "COST (PCT)  >  file:function (Nx) [object]"
# for one of its callees.
LINE = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+([*>])\s+([^:\s]*):(.*?)(?: \(\d[\d,]*x\))?(?: \[[^\]]*\])?$")


class Profile:
    """One dump: the thread's total, each function's inclusive cost and the inclusive cost of each
    caller's calls to each callee. callgrind_annotate lists a function once per source file its lines
    come from: inlined header code (a lock's wrapper, say) has entries of its own, and the entry of the
    function's own file holds them all in its inclusive cost, so a function's inclusive cost is the
    largest of its entries."""

    def __init__(self, path):
        text = subprocess.run(
            ["callgrind_annotate", "--inclusive=yes", "--tree=calling", "--threshold=100", path],
            check=True, capture_output=True, text=True).stdout
        self.total = 0
        self.inclusive = collections.Counter()
        self.calls = collections.Counter()
        caller = None
        for line in text.splitlines():
            if line.rstrip().endswith("PROGRAM TOTALS"):
                self.total = int(line.split()[0].replace(",", ""))
                continue
            match = LINE.match(line)
            if not match:
                continue
            cost = int(match.group(1).replace(",", ""))
            # A specialized copy of a function ("[clone .constprop.0]") is the function.
            function = CLONE.sub("", match.group(4))
            if match.group(2) == "*":
                caller = function
                self.inclusive[function] = max(self.inclusive[function], cost)
            elif caller is not None:
                self.calls[(caller, function)] += cost

    def of(self, pattern):
        return sum(cost for function, cost in self.inclusive.items() if pattern.search(function))

    def from_to(self, caller, callee):
        return sum(cost for (a, b), cost in self.calls.items() if caller.search(a) and callee.search(b))

    def holds(self, pattern):
        return any(pattern.search(function) for function in self.inclusive)


def run(program, turns, work, singles=0):
    """Runs the program; answers what it printed (name and count per line) and its dumps by trigger."""
    stem = f"turns{turns}-{singles}-"
    machine = tempfile.mkdtemp(dir=work)
    env = dict(os.environ, QUARROW_SIM_MACHINE=machine)
    printed = subprocess.run(
        ["valgrind", "--tool=callgrind", "--separate-threads=yes",
         f"--callgrind-out-file={os.path.join(work, stem)}", program, str(turns), str(singles)],
        check=True, capture_output=True, text=True, env=env, cwd=work).stdout
    counts = {}
    for line in printed.splitlines():
        name, _, value = line.partition(" ")
        if value.isdigit():
            counts[name] = int(value)
    dumps = collections.defaultdict(list)
    for name in sorted(os.listdir(work)):
        if name.startswith(stem):
            path = os.path.join(work, name)
            with open(path, encoding="utf-8", errors="replace") as dump:
                trigger = re.search(r"^desc: Trigger: (.*)$", dump.read(4096), re.M)
            dumps[trigger.group(1) if trigger else ""].append(path)
    return counts, dumps


def goal(name, value, bound, baseline):
    """A goal line as `./do bench` gathers them, and what it is measured against."""
    met = value <= bound
    print(f"goal {name}: {value:.3g} (at most {bound:.3g}) {'met' if met else 'missed'}")
    print(f"  ({name}: {baseline})")


def main():
    program = os.path.realpath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        counts, one = run(program, 1, work)
        _, three = run(program, 3, work)
        single_counts, singles = run(program, 1, work, SINGLES)
        sends = Profile(one["Client Request: client_sends"][0])
        reads = Profile(one["Client Request: client_reads"][0])
        capture_one = [p for p in map(Profile, one["Program termination"]) if p.holds(CAPTURE)][0]
        capture_three = [p for p in map(Profile, three["Program termination"]) if p.holds(CAPTURE)][0]
        capture_singles = [p for p in map(Profile, singles["Program termination"]) if p.holds(CAPTURE)][0]

    per_send = counts["client_sends"]
    double_send = sends.of(DOUBLE_IO) / per_send
    client_send = (sends.of(CLIENT_SEND) - sends.from_to(CLIENT_SEND, DOUBLE_IO)) / per_send
    per_read = counts["client_reads"]
    batch = counts["read_batch"]
    double_read = reads.from_to(CLIENT_READ, DOUBLE_IO) / per_read
    client_read = (reads.of(CLIENT_READ) - reads.from_to(CLIENT_READ, DOUBLE_IO)) / per_read

    records = 2 * counts["forwarded"]

    def turn(figure):
        return (figure(capture_three) - figure(capture_one)) / records

    thread = turn(lambda p: p.total)
    double_io = turn(lambda p: p.of(DOUBLE_IO))
    examine = turn(lambda p: p.of(EXAMINE))
    forward_own = turn(lambda p: p.of(FORWARD) - p.from_to(CLIENT_SEND, DOUBLE_IO))
    library = examine + forward_own

    rounds = single_counts["singles"]
    single = (capture_singles.total - capture_one.total) / rounds
    single_double = (capture_singles.of(DOUBLE_IO) - capture_one.of(DOUBLE_IO)) / rounds

    print(f"callgrind, the driver client on the main thread ({per_send} sends of one record, {per_read} reads "
          f"of {batch}):")
    print(f"  the double's count-1 send (its I/O control alone): {double_send:.0f} per send")
    print(f"  the client's own work around it (send_keyboard_input less the I/O control): {client_send:.0f}")
    print(f"  the double's read of {batch} records: {double_read:.0f}; the client's own work around it: "
          f"{client_read:.0f} per read ({client_read / batch:.2f} per record)")
    print(f"callgrind, the capture thread forwarding records that no filter selects, per record over "
          f"{records} records (two turns):")
    print(f"  the capture thread in all (waits, reads, examination, forwarding, the double's work): "
          f"{thread:.0f}")
    print(f"  the double's I/O controls in it (its count-1 sends and its reads of up to 256): {double_io:.0f}")
    print(f"  examination (device look-up, held-key note, filter decision; state_lock's lock and unlock "
          f"included): {examine:.0f}")
    print(f"  forwarding less the double's send (io_lock, the driver client's wrapper, the result): "
          f"{forward_own:.0f}")
    print(f"callgrind, the capture thread at one record per wake-up, over {rounds} records:")
    print(f"  the capture thread in all (the wait, the probes after it, the read, forwarding): {single:.0f}")
    print(f"  the double's I/O controls in it (its read of one record and its count-1 send): {single_double:.0f}")
    goal("forwarding_thread_instructions_vs_count1_send", thread / double_send, 2.5,
         "the capture thread's instructions per forwarded record against the double's bare count-1 send")
    # 320 is where this figure stood before the held-key note and the result values joined the path.
    goal("forwarding_library_instructions_per_record", library, 320,
         "examination and forwarding per record, locks included, the double's send left out")
    # The wait and the two zero-time probes after it are most of it: the goal is the figure without the
    # probes that repeat what the wait already found.
    goal("capture_thread_instructions_per_record_one_per_wakeup", single, 4000,
         "the capture thread's instructions for a record it wakes for alone: the wait and its probes, the "
         "read and the forward, the double's work included")
    # A real I/O control costs thousands of instructions in the kernel; the client's checks around it
    # stay a small fraction of even the double's.
    goal("driver_client_send_instructions", client_send, 100,
         "the driver client's own instructions around one count-1 send, the double's I/O control left out")
    # The copy of each 40-byte record out of the reply buffer, which callgrind counts one step per byte
    # of a `rep movsb`, and nothing else per record.
    goal("driver_client_read_instructions_per_record", client_read / batch, 48,
         f"the driver client's own instructions per record of a read of {batch}, the double's left out")


if __name__ == "__main__":
    main()
