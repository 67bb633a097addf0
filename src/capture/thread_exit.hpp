#pragma once
// How the capture thread ends. Ordinarily `stop` joins it. A library that is being unloaded cannot join
// it: on Windows, unloading runs under the loader lock, which a thread needs in order to end, and the
// thread's code goes away with the library, so it must never run again once the unloading returns.

#include "capture/session.hpp"

namespace quarrow::capture {

// Before the thread starts: what it needs to park at its end.
void prepare_thread_exit(Session& session);

// First act of the capture thread.
void enter_capture_thread(Session& session) noexcept;

// Right after the thread was started: waits until it runs. A thread that has not yet started needs the
// loader lock to do so, which an unloading holds while it waits for the thread to park.
void await_capture_thread(Session& session) noexcept;

// Last act of the capture thread, after its stop sequence: on Windows it parks until `stop` lets it go
// or the unloading ends it where it parks.
void leave_capture_thread(Session& session) noexcept;

// Lets a parked thread leave the ordinary way; `stop` calls it just before joining.
void release_capture_thread(Session& session) noexcept;

// At unload, with cancel_event signaled: waits until the thread has run its stop sequence and parked,
// then ends it without joining it and gives up the thread object. Elsewhere than Windows it joins.
void end_capture_thread_at_unload(Session& session) noexcept;

} // namespace quarrow::capture
