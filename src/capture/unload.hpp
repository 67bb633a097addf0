#pragma once
// What becomes of an open interception context when the library goes away with it.

#include "capture/context.hpp"

namespace quarrow::capture {

// Told by the library's entry point that the process is exiting rather than unloading the library:
// every other thread has been ended by then, and the system takes back every handle.
void note_process_exit() noexcept;

// The library's static teardown. When the library is unloaded from a running process it ends capture
// as `context_destroy` does (the driver handle is closed, the marker's name is free again) but never
// waits for the capture thread to end, which the loader would not let happen. When the process exits it
// waits on nothing and closes nothing: the session, its thread and its handles are left to the system.
// Never raises.
void context_release_at_unload(InterceptionContext context) noexcept;

} // namespace quarrow::capture
