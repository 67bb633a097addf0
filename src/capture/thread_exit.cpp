#include "capture/thread_exit.hpp"

#include "platform/errors.hpp"

namespace quarrow::capture {

// Only Windows has a loader lock, and only there does a thread's code go away while the thread may still
// be parked on it; elsewhere the thread is simply joined, at unload too.
#if defined(_WIN32)

namespace {

unique_handle manual_reset_event() {
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        raise_windows_error("Create capture thread event", GetLastError());
    }
    return event;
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

void prepare_thread_exit(Session& session) {
    session.thread_exit.started = manual_reset_event();
    session.thread_exit.finished = manual_reset_event();
    session.thread_exit.leave = manual_reset_event();
}

void enter_capture_thread(Session& session) noexcept {
    HANDLE self = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
        session.thread_exit.thread.reset(self);
    }
    SetEvent(session.thread_exit.started.get());
}

void await_capture_thread(Session& session) noexcept {
    WaitForSingleObject(session.thread_exit.started.get(), INFINITE);
}

void leave_capture_thread(Session& session) noexcept {
    // Signals and starts waiting in one step: once `finished` is seen set, the thread runs only system
    // code until `leave` is set or an APC ends it. The wait is alertable for that APC.
    DWORD result = SignalObjectAndWait(session.thread_exit.finished.get(), session.thread_exit.leave.get(),
                                       INFINITE, TRUE);
    while (result == WAIT_IO_COMPLETION) {
        result = WaitForSingleObjectEx(session.thread_exit.leave.get(), INFINITE, TRUE);
    }
}

void release_capture_thread(Session& session) noexcept {
    if (session.thread_exit.leave) {
        SetEvent(session.thread_exit.leave.get());
    }
}

void end_capture_thread_at_unload(Session& session) noexcept {
    if (!session.capture_thread.joinable()) {
        return;
    }
    // The stop sequence needs nothing that the unloading holds: the driver's requests, this session's
    // locks and events.
    WaitForSingleObject(session.thread_exit.finished.get(), INFINITE);
    const PAPCFUNC exit_thread = system_exit_thread();
    if (session.thread_exit.thread && exit_thread != nullptr) {
        // The thread ends inside its parked wait; its exit waits for the loader lock, so it completes
        // after the library has gone.
        QueueUserAPC(exit_thread, session.thread_exit.thread.get(), 0);
    }
    // Without the APC the thread stays parked for good, which is harmless: it never runs again.
    session.capture_thread.detach();
}

#else

void prepare_thread_exit(Session&) {}

void enter_capture_thread(Session&) noexcept {}

void await_capture_thread(Session&) noexcept {}

void leave_capture_thread(Session&) noexcept {}

void release_capture_thread(Session&) noexcept {}

void end_capture_thread_at_unload(Session& session) noexcept {
    if (session.capture_thread.joinable()) {
        session.capture_thread.join();
    }
}

#endif

} // namespace quarrow::capture
