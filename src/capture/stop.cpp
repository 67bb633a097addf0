#include "capture/stop.hpp"

#include "capture/session_rules.hpp"
#include "platform/close_failure.hpp"

#include <exception>
#include <thread>

namespace quarrow::capture {
namespace {

// The first failure counts.
void note_signal_failure(Session& session, DWORD error) noexcept {
    const std::lock_guard state(session.state_lock);
    if (session.signal_failure == 0) {
        session.signal_failure = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
}

// Sets an event of the stop sequence; a failure is kept as the session's signal failure.
void signal_stop_event(Session& session, HANDLE event) noexcept {
    if (event != nullptr && SetEvent(event) == FALSE) {
        note_signal_failure(session, GetLastError());
    }
}

// Steps 1 to 5.
void ask_to_stop(Session& session) {
    request_stop(session);
    signal_stop_event(session, session.cancel_event.get());
    signal_stop_event(session, session.ready_event.get());
    session.input_ready.notify_all();
}

// Step 7. After `stop` has joined the capture thread, the thread's own end has released the driver
// already, or the session never started its thread and has no rules: then only the context goes here.
void release_driver(Session& session) noexcept {
    const std::lock_guard io(session.io_lock);
    release_rules_at_stop(session);
    // Destroying the driver context closes its device handle, which ends the driver's capture context.
    session.driver.context.reset();
    session.driver.devices.clear();
}

} // namespace

void request_stop(Session& session) {
    session.stop_requested.store(true, std::memory_order_release);
    const std::lock_guard state(session.state_lock);
    session.stopped = true;
}

std::uint32_t stop(Session& session) noexcept {
    ask_to_stop(session);
    if (session.capture_thread.joinable()) {
        if (session.capture_thread.get_id() == std::this_thread::get_id()) {
            // The capture thread never stops its own session; joining itself would never return.
            std::terminate();
        }
        if (const DWORD failure = session.thread_exit.release(); failure != ERROR_SUCCESS) {
            note_signal_failure(session, failure);
        }
        session.capture_thread.join();
    }
    release_driver(session);
    const std::lock_guard state(session.state_lock);
    return session.signal_failure;
}

void stop_at_unload(Session& session) {
    ask_to_stop(session);
    session.thread_exit.end_at_unload(session.capture_thread);
}

DWORD cancel_capture(Session& session) {
    const bool signaled = SetEvent(session.cancel_event.get()) != FALSE;
    const DWORD error = signaled ? ERROR_SUCCESS : GetLastError();
    // The capture thread ends through the stop request even when the event stays clear.
    request_stop(session);
    if (session.ruled_devices.load(std::memory_order_acquire) != 0) {
        // Without a device with rules they hold nothing, and the cancel takes no lock of the driver.
        const std::lock_guard io(session.io_lock);
        release_rules_at_stop(session);
    }
    session.input_ready.notify_all();
    if (!signaled) {
        return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

void stop_on_full_queues(Session& session) {
    QUARROW_ASSERT_HELD(session.io_lock);
    {
        const std::lock_guard state(session.state_lock);
        if (session.stop_code == 0) {
            session.stop_code = ERROR_BUFFER_OVERFLOW;
        }
    }
    request_stop(session);
    signal_stop_event(session, session.cancel_event.get());
    session.input_ready.notify_all();
}

void end_capture(Session& session, std::uint32_t code) noexcept {
    {
        const std::lock_guard state(session.state_lock);
        if (code != ERROR_SUCCESS) {
            session.stop_code = code;
        }
        session.stopped = true;
    }
    signal_stop_event(session, session.ready_event.get());
    release_driver(session);
    if (const DWORD failure = take_close_failure(); failure != ERROR_SUCCESS) {
        // Kept for the operation that destroys the context, which tells the host.
        const std::lock_guard state(session.state_lock);
        session.close_failure = failure;
    }
    session.input_ready.notify_all();
}

} // namespace quarrow::capture
