// Creation and destruction of capture sessions. Stopping one is the session's own (session.cpp).

#include "capture/capture_thread.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/device_identities.hpp"
#include "capture/setup_verdict.hpp"
#include "errors/last_error.hpp"
#include "platform/windows_error.hpp"
#include "setup/pass.hpp"

#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace quarrow::capture {
namespace {

constexpr const WCHAR* ownership_marker_name = WIDE("Global\\Brenholt.QuarrowKeyboardMouse.RurarozuRavire");

// Manual-reset, not signaled, without a name.
unique_handle create_event(const char* failure_message) {
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        raise_windows_error(failure_message, GetLastError());
    }
    return event;
}

// False, with the failure recorded, when another process owns the capture.
bool claim_capture_ownership(Session& session) {
    const HANDLE marker = CreateMutexW(nullptr, FALSE, ownership_marker_name);
    const DWORD error = GetLastError();
    session.ownership_marker.reset(marker);
    if (marker == nullptr) {
        raise_windows_error("Create capture ownership marker", error);
    }
    if (error == ERROR_ALREADY_EXISTS) {
        // The handle goes with the session being undone, so the other owner keeps the name.
        errors::record_windows_failure("Another AutoHotkey/Node bridge is running; close it first",
                                       ERROR_BUSY);
        return false;
    }
    return true;
}

// False, with the failure recorded, when the setup pass refuses.
bool prepare_devices() {
    const std::uint32_t code = setup_refusal_code(setup::initialize_all_devices());
    if (code != 0) {
        errors::record_windows_failure(
            "Driver initialization failed; run Setup and restart Windows if requested", code);
        return false;
    }
    return true;
}

void capture_thread_main(Session* session) noexcept {
    session->thread_exit.enter();
    run_capture(*session);
    session->thread_exit.leave();
}

// Everything after the empty session: a failing step leaves the session to its destructor, which closes
// whatever has been created so far. The failures that hosts meet often (another owner, a refusing setup
// pass, no driver) are recorded and answered false without raising; the others raise.
bool start_session(Session& session) {
    if (!claim_capture_ownership(session)) {
        return false;
    }
    session.cancel_event = create_event("Create cancellation event");
    session.ready_event = create_event("Create readiness event");
    if (!prepare_devices()) {
        return false;
    }
    DWORD open_error = 0;
    driver::DriverHandle device = driver::open_driver(open_error);
    if (!device.valid()) {
        errors::record_windows_failure(driver::open_failure, open_error);
        return false;
    }
    session.driver = driver::create_driver_context(std::move(device),
                                                   driver::keyboard_family_bit | driver::mouse_family_bit, 0);
    refresh_identities(session);
    session.thread_exit.prepare();
    // The thread borrows the session: `stop` joins it before anything of the session goes.
    session.capture_thread = std::thread(capture_thread_main, &session);
    session.thread_exit.await_start();
    return true;
}

} // namespace

InterceptionContext context_create() noexcept {
    try {
        bool started = false;
        {
            // One allocation for the session and its shared ownership.
            auto session = std::make_shared<Session>();
            started = start_session(*session);
            if (started) {
                const InterceptionContext handle = context_registry().add(session);
                errors::record_last_error(0, errors::component_label);
                return handle;
            }
        }
        // The session is undone by now; the thread's Windows last error is the recorded failure's again.
        SetLastError(errors::last_error_code());
        return 0;
    } catch (...) {
        errors::record_current_failure();
        return 0;
    }
}

void context_destroy(InterceptionContext context) noexcept {
    try {
        std::shared_ptr<Session> session = context_registry().take(context);
        if (session == nullptr) {
            errors::record_last_error(ERROR_INVALID_HANDLE, errors::component_label);
            return;
        }
        const std::uint32_t signal_failure = stop(*session);
        // The session is torn down here unless an operation of another thread still holds it; then the
        // last of those operations tears it down.
        session.reset();
        // Capture has ended either way; an event that could not be set is still worth knowing about.
        errors::record_last_error(signal_failure, signal_failure == 0 ? errors::component_label
                                                                      : errors::signal_failure_label);
    } catch (...) {
        errors::record_current_failure();
    }
}

} // namespace quarrow::capture
