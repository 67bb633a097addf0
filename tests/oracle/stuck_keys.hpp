#pragma once
// The stuck-key oracle: a random rules document (every kind of action), random input of two keyboards and
// a mouse with random pauses, and random disruptions, played through a bridge session on the machine's
// driver double. Afterwards, with every physical key up and the timers run, the system must hold nothing
// down, must have been sent no release of a key it did not hold (nor a press of one it held, but for a
// keyboard's repeat), and CapsLock must never have gone down at the system (every document remaps it, and
// it is only pressed while rules take it): it did not toggle. What the library reported it could not
// release ("delivery") counts as reported, not as stuck.
//
// The disruptions are a table (stuck_keys.cpp); a new kind is one more entry. Used by a test of both
// builds and by a fuzz target, which draw the choices from a random generator and from the input bytes.

#include <cstdint>
#include <functional>
#include <string>

namespace quarrow::oracle {

struct OracleMachine {
    // Waits until the capture thread has queued or forwarded every record produced so far.
    std::function<void()> settle;
    // Sleeps this many milliseconds of the machine's time.
    std::function<void(unsigned)> sleep;
};

// A number below `bound` (bound > 0).
using Choose = std::function<unsigned(unsigned bound)>;

struct OracleRun {
    // Empty when every check held.
    std::string problems;
    // What the run did, one step a line, for the report of a failure.
    std::string script;
};

// One sequence of `steps` steps, on a machine with the double installed and no devices yet: it adds its
// own. Closes its sessions before it answers.
OracleRun run_stuck_keys(const Choose& choose, unsigned steps, const OracleMachine& machine);

} // namespace quarrow::oracle
