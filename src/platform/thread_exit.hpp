#pragma once
// How a thread that the library started ends. Ordinarily its owner joins it. A library that is being
// unloaded cannot join it: on Windows, unloading runs under the loader lock, which a thread needs in order
// to end, and the thread's code goes away with the library, so it must never run again once the unloading
// returns. There the thread parks in system code at its end, and the unloading ends it where it parks.
// The simulated machine has no loader lock: there every step but the last does nothing and the unloading
// joins the thread.

#include "platform/owners.hpp"

#include <thread>

namespace quarrow {

class ThreadExit {
public:
    // Before the thread starts: what it needs to park at its end. Answers 0, or the system's code when it
    // cannot be made (the failure "Create capture thread event").
    DWORD prepare() noexcept;

    // First act of the thread.
    void enter() noexcept;

    // Right after the thread was started: waits until it runs. A thread that has not yet started needs the
    // loader lock to do so, which an unloading holds while it waits for the thread to park.
    void await_start() noexcept;

    // Last act of the thread: on Windows it parks until `release` lets it go or the unloading ends it
    // where it parks.
    void leave() noexcept;

    // Lets a parked thread leave the ordinary way; called just before the thread is joined. When the
    // system fails to set the event, the thread is ended where it parks, as the unloading ends it, so
    // that the join still returns; the answer is then that failure's code (0: none).
    DWORD release() noexcept;

    // At unload, once the thread has been told to end: waits until it has parked, then ends it without
    // joining it and gives up the thread object. The two events its parked wait names stay open for the
    // rest of the process: the thread may still look them up on its way out, after the library has gone.
    // On the simulated machine it joins the thread.
    void end_at_unload(std::thread& thread) noexcept;

private:
    // Set by the thread as soon as it runs the library's code: before that, it may still wait for the
    // loader to let it start.
    unique_handle started_;
    // Set by the thread as it parks, once its own work is done.
    unique_handle finished_;
    // Set by `release`: lets a parked thread leave the ordinary way.
    unique_handle leave_;
    // The thread's own handle, for the unloading.
    unique_handle thread_;
};

} // namespace quarrow
