// Creation, stopping and destruction of capture sessions.

#include "capture/capture_thread.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/device_identities.hpp"
#include "capture/last_error.hpp"
#include "capture/setup_verdict.hpp"
#include "platform/errors.hpp"
#include "setup/pass.hpp"

#include <exception>
#include <memory>
#include <thread>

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

void claim_capture_ownership(Session& session) {
    const HANDLE marker = CreateMutexW(nullptr, FALSE, ownership_marker_name);
    const DWORD error = GetLastError();
    session.ownership_marker.reset(marker);
    if (marker == nullptr) {
        raise_windows_error("Create capture ownership marker", error);
    }
    if (error == ERROR_ALREADY_EXISTS) {
        // The handle goes with the session being undone, so the other owner keeps the name.
        raise_windows_error("Another AutoHotkey/Node bridge is running; close it first", ERROR_BUSY);
    }
}

void prepare_devices() {
    const std::uint32_t code = setup_refusal_code(setup::initialize_all_devices());
    if (code != 0) {
        raise_windows_error("Driver initialization failed; run Setup and restart Windows if requested", code);
    }
}

void capture_thread_main(Session* session) noexcept {
    session->thread_exit.enter();
    run_capture(*session);
    session->thread_exit.leave();
}

// Everything after the empty session: a failing step leaves the session to its destructor, which closes
// whatever has been created so far.
void start_session(Session& session) {
    claim_capture_ownership(session);
    session.cancel_event = create_event("Create cancellation event");
    session.ready_event = create_event("Create readiness event");
    prepare_devices();
    session.driver = driver::create_driver_context(driver::keyboard_family_bit | driver::mouse_family_bit, 0);
    refresh_identities(session);
    session.thread_exit.prepare();
    // The thread borrows the session: `stop` joins it before anything of the session goes.
    session.capture_thread = std::thread(capture_thread_main, &session);
    session.thread_exit.await_start();
}

} // namespace

InterceptionContext context_create() noexcept {
    try {
        // One allocation for the session and its shared ownership.
        auto session = std::make_shared<Session>();
        start_session(*session);
        const InterceptionContext handle = context_registry().add(session);
        record_last_error(0, component_label);
        return handle;
    } catch (...) {
        record_current_failure();
        return 0;
    }
}

void context_destroy(InterceptionContext context) noexcept {
    try {
        std::shared_ptr<Session> session = context_registry().take(context);
        if (session == nullptr) {
            record_last_error(ERROR_INVALID_HANDLE, component_label);
            return;
        }
        const std::uint32_t signal_failure = stop(*session);
        // The session is torn down here unless an operation of another thread still holds it; then the
        // last of those operations tears it down.
        session.reset();
        // Capture has ended either way; an event that could not be set is still worth knowing about.
        record_last_error(signal_failure, signal_failure == 0 ? component_label : signal_failure_label);
    } catch (...) {
        record_current_failure();
    }
}

} // namespace quarrow::capture
