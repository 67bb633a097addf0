// Creation and destruction of capture sessions. How one stops is stop.hpp's.

#include "capture/capture_thread.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/device_identities.hpp"
#include "capture/setup_verdict.hpp"
#include "capture/stop.hpp"
#include "errors/last_error.hpp"
#include "platform/close_failure.hpp"
#include "platform/windows_error.hpp"
#include "setup/pass.hpp"

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace quarrow::capture {
namespace {

constexpr const WCHAR* ownership_marker_name = WIDE("Global\\Brenholt.QuarrowKeyboardMouse.RurarozuRavire");

// Manual-reset, not signaled, without a name, into `event`.
Result<void> create_event(unique_handle& event, const char* failure_message, BOOL manual_reset = TRUE) {
    event.reset(CreateEventW(nullptr, manual_reset, FALSE, nullptr));
    if (!event) {
        return windows_failure(failure_message, GetLastError());
    }
    return {};
}

// Fails with 170 when another owner holds the capture.
//
// A creation that finds the marker taken holds a handle to it for a moment, and while it does the name
// exists for everyone. Creations of this process therefore claim one at a time and a loser closes its
// handle before the next one looks: otherwise host threads that keep trying after a close would keep
// the name alive for each other, and on a busy machine none of them would ever win.
Result<void> claim_capture_ownership(Session& session) {
    static std::mutex claiming;
    const std::lock_guard lock(claiming);
    const HANDLE marker = CreateMutexW(nullptr, FALSE, ownership_marker_name);
    const DWORD error = GetLastError();
    session.ownership_marker.reset(marker);
    if (marker == nullptr) {
        return windows_failure("Create capture ownership marker", error);
    }
    if (error == ERROR_ALREADY_EXISTS) {
        // The other owner keeps the name through its own handle.
        session.ownership_marker.reset();
        return windows_failure("Another AutoHotkey/Node bridge is running; close it first", ERROR_BUSY);
    }
    return {};
}

// Fails with the pass's reason when the setup pass refuses.
Result<void> prepare_devices() {
    const std::uint32_t code = setup_refusal_code(setup::initialize_all_devices());
    if (code != 0) {
        return windows_failure("Driver initialization failed; run Setup and restart Windows if requested",
                               code);
    }
    return {};
}

// Success, or the first handle that the operation failed to close.
void record_close_outcome(DWORD close_failure) noexcept {
    errors::record_last_error(close_failure, close_failure == ERROR_SUCCESS ? errors::component_label
                                                                            : errors::close_failure_label);
}

void capture_thread_main(Session* session) noexcept {
    session->thread_exit.enter();
    run_capture(*session);
    session->thread_exit.leave();
}

// Everything after the empty session: a failing step leaves the session to its destructor, which closes
// whatever has been created so far.
Result<void> start_session(Session& session) {
    if (Result<void> claimed = claim_capture_ownership(session); claimed.failed()) {
        return claimed;
    }
    if (Result<void> created = create_event(session.cancel_event, "Create cancellation event");
        created.failed()) {
        return created;
    }
    if (Result<void> created = create_event(session.ready_event, "Create readiness event");
        created.failed()) {
        return created;
    }
    if (Result<void> created = create_event(session.wake_event, "Create wake event", FALSE);
        created.failed()) {
        return created;
    }
    if (Result<void> prepared = prepare_devices(); prepared.failed()) {
        return prepared;
    }
    Result<driver::DriverHandle> device = driver::open_driver();
    if (device.failed()) {
        return std::move(device.failure());
    }
    Result<driver::DriverContextResult> created = driver::create_driver_context(
        std::move(device.value()), driver::keyboard_family_bit | driver::mouse_family_bit, 0);
    if (created.failed()) {
        return std::move(created.failure());
    }
    session.driver = std::move(created.value());
    if (Result<void> refreshed = refresh_identities(session); refreshed.failed()) {
        return refreshed;
    }
    if (const DWORD error = session.thread_exit.prepare(); error != ERROR_SUCCESS) {
        return windows_failure("Create capture thread event", error);
    }
    // The thread borrows the session: `stop` joins it before anything of the session goes.
    session.capture_thread = std::thread(capture_thread_main, &session);
    session.thread_exit.await_start();
    return {};
}

} // namespace

InterceptionContext context_create() noexcept {
    // A close that failed before this operation began is not its outcome.
    static_cast<void>(take_close_failure());
    try {
        {
            // One allocation for the session and its shared ownership.
            auto session = std::make_shared<Session>();
            const Result<void> started = start_session(*session);
            if (!started.failed()) {
                const InterceptionContext handle = context_registry().add(session);
                // The context works, but a handle that the setup pass or the driver's queries failed to
                // close stays open: the host learns of it.
                record_close_outcome(take_close_failure());
                return handle;
            }
            errors::record_failure(started.failure());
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
    DeliveryReport report;
    context_destroy_reporting(context, report);
}

void context_destroy_reporting(InterceptionContext context, DeliveryReport& report) noexcept {
    static_cast<void>(take_close_failure());
    try {
        std::shared_ptr<Session> session = context_registry().take(context);
        if (session == nullptr) {
            errors::record_last_error(ERROR_INVALID_HANDLE, errors::component_label);
            return;
        }
        const std::uint32_t signal_failure = stop(*session);
        // The capture thread has been joined: what it failed to close is final.
        const std::uint32_t thread_close_failure = session->close_failure;
        std::optional<Failure> release_failure = release_failure_of(*session);
        {
            const std::lock_guard state(session->state_lock);
            report.undelivered = session->undelivered;
            report.left_down.clear();
            for (const QueuedStroke& entry : session->left_down) {
                report.left_down.push_back({entry.device, entry.keyboard, entry.mouse});
            }
        }
        // The session is torn down here unless an operation of another thread still holds it; then the
        // last of those operations tears it down.
        session.reset();
        const std::uint32_t close_failure =
            thread_close_failure != 0 ? thread_close_failure : take_close_failure();
        // Capture has ended either way; an event that could not be set, or a handle left open (the
        // marker's name may stay taken), is still worth knowing about. The first failure counts.
        if (signal_failure != 0) {
            errors::record_last_error(signal_failure, errors::signal_failure_label);
        } else if (release_failure) {
            errors::record_failure(*release_failure);
        } else {
            record_close_outcome(close_failure);
        }
    } catch (...) {
        errors::record_current_failure();
    }
}

} // namespace quarrow::capture
