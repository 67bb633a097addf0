#pragma once
// How capture ends: every way a session stops goes through here.
//
// The steps, in the order they run and why:
//  1. stop_requested is set, without a lock: the capture thread looks at it every round and its waits
//     for input are bounded, so it ends even when no event can be set and while a lock is busy.
//  2. `stopped` is set under state_lock: from then on every host operation, which looks at it under the
//     same lock, answers the stop; a waiter on input_ready either checked its condition before (and is
//     waiting now, so step 5 reaches it) or checks it after and sees the stop. No wake-up is lost.
//  3. cancel_event is set: it ends the capture thread's wait for input at once.
//  4. ready_event is set, as whenever there is something for the host to look at.
//  5. input_ready is notified, with state_lock released: every waiter of a wait wakes.
//  6. The capture thread is let go from where it parks and joined. It waits for input on the driver
//     context without holding io_lock, so the driver may go only once the thread is gone.
//  7. The driver is released under io_lock (every other use of it holds io_lock): what the rules hold
//     down is released first, while the driver still takes input, then the driver context is destroyed,
//     which closes its device handle and ends the driver's capture context.
// Failures to set an event or to let the thread go are kept as the session's signal failure; none of
// them keeps capture from ending (a cancel answers its own to the host instead).
//
// Locks: io_lock is taken before state_lock, never after; no step holds state_lock while it takes
// io_lock, signals an event or notifies.
//
// The variants:
//  - stop: steps 1 to 7; the destroying operation and the session's destructor.
//  - stop_at_unload: steps 1 to 5, then the thread is ended where it parks instead of joined; its own
//    end has released the driver by then.
//  - cancel_capture: sets cancel_event first, then steps 1 and 2; when a device has rules it releases
//    what they hold, so that nothing is still down when the cancel answers, then step 5. It takes no lock
//    of the driver otherwise. ready_event and the driver are left to the capture thread's end.
//  - stop_on_full_queues: with io_lock held, so it cannot wait for the thread: keeps the stop code,
//    then steps 1, 2, 3 and 5; the capture thread ends once io_lock is free and does the rest.
//  - end_capture: the capture thread's own end, whatever ended it: the stop code, step 2, step 4, step 7,
//    the handle that failed to close, and step 5 last, so that a host that wakes finds the driver
//    released.

#include "capture/session.hpp"

#include <cstdint>
#include <optional>

namespace quarrow::capture {

// Steps 1 and 2: sets stop_requested and `stopped`.
void request_stop(Session& session);

// Ends capture and releases the driver; idempotent. Answers the session's signal failure (0: none).
// Never raises: a failure in here ends the process.
std::uint32_t stop(Session& session) noexcept;

// Ends capture as `stop` does but never joins the capture thread, which the loader would not let happen:
// the thread is ended where it parks. The `stop` that the session's teardown runs then finds no thread.
void stop_at_unload(Session& session);

// Asks capture to end on behalf of the host. Answers the error of setting cancel_event (0: it was set),
// for the caller to report; it is not kept as the session's signal failure.
DWORD cancel_capture(Session& session);

// Called with io_lock held, when a stroke for the host met full queues outside the capture thread:
// capture ends with 111 (unless a failure came first) as the capture thread ends it then.
void stop_on_full_queues(Session& session);

// The first release of held output that failed as capture ended, if any (state_lock is taken).
std::optional<Failure> release_failure_of(Session& session);

// The capture thread's last act: records `code` (0: none) as the stop code and ends capture.
void end_capture(Session& session, std::uint32_t code) noexcept;

} // namespace quarrow::capture
