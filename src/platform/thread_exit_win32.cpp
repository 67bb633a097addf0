#include "platform/thread_exit.hpp"

namespace quarrow {
namespace {

// A manual-reset event into `event`: 0, or the system's code.
DWORD make_manual_reset_event(unique_handle& event) noexcept {
    event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event ? ERROR_SUCCESS : GetLastError();
}

// ExitThread itself, found in the system's module: an APC that runs it ends the thread without running
// a single instruction of this library's code, which may be gone by then.
PAPCFUNC system_exit_thread() noexcept {
    const HMODULE kernel = GetModuleHandleW(WIDE("kernel32.dll"));
    const FARPROC exit_thread = kernel == nullptr ? nullptr : GetProcAddress(kernel, "ExitThread");
    // ExitThread takes one integer argument as an APC routine does; the cast through void (*)() is the
    // documented way to convert between function pointer types without a cast-function-type warning.
    return exit_thread == nullptr ? nullptr
                                  : reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(exit_thread));
}

} // namespace

DWORD ThreadExit::prepare() noexcept {
    for (unique_handle* event : {&started_, &finished_, &leave_}) {
        if (const DWORD error = make_manual_reset_event(*event); error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

void ThreadExit::enter() noexcept {
    HANDLE self = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
        thread_.reset(self);
    }
    SetEvent(started_.get());
}

void ThreadExit::await_start() noexcept {
    WaitForSingleObject(started_.get(), INFINITE);
}

void ThreadExit::leave() noexcept {
    // Signals and starts waiting in one step: once `finished_` is seen set, the thread runs only system
    // code until `leave_` is set or an APC ends it. The wait is alertable for that APC.
    DWORD result = SignalObjectAndWait(finished_.get(), leave_.get(), INFINITE, TRUE);
    while (result == WAIT_IO_COMPLETION) {
        result = WaitForSingleObjectEx(leave_.get(), INFINITE, TRUE);
    }
}

DWORD ThreadExit::release() noexcept {
    if (!leave_ || SetEvent(leave_.get()) != FALSE) {
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    // Without the event the thread would stay parked and the join would never return. It parks in an
    // alertable wait, where it runs nothing more of this library.
    const PAPCFUNC exit_thread = system_exit_thread();
    if (thread_ && exit_thread != nullptr) {
        QueueUserAPC(exit_thread, thread_.get(), 0);
    }
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

void ThreadExit::end_at_unload(std::thread& thread) noexcept {
    if (!thread.joinable()) {
        return;
    }
    // The thread's own work needs nothing that the unloading holds (for the capture thread: the driver's
    // requests, its session's locks and events).
    WaitForSingleObject(finished_.get(), INFINITE);
    const PAPCFUNC exit_thread = system_exit_thread();
    if (thread_ && exit_thread != nullptr) {
        // The thread ends inside its parked wait; its exit waits for the loader lock, so it completes
        // after the library has gone.
        QueueUserAPC(exit_thread, thread_.get(), 0);
    }
    // Without the APC the thread stays parked for good, which is harmless: it never runs again.
    thread.detach();
    // The parked wait names these two events, and on its way to the APC the thread may look them up
    // again (Wine, woken for the APC, issues the same signal-and-wait once more to collect it). If they
    // were closed by then, that wait would fail, return into this library after it has gone and crash
    // the process. The thread ends only after the library has gone, when nothing of it is left to close
    // them: they stay open until the process ends, two handles for each such unload.
    static_cast<void>(finished_.release());
    static_cast<void>(leave_.release());
}

} // namespace quarrow
