// The rules of an interception context: the devices they are matched against, setting, replacing and
// clearing them, and reading them back. Nothing here raises on the host's thread but std::bad_alloc:
// every failure is recorded as a value.

#include "capture/boundary.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/device_identities.hpp"
#include "capture/session_rules.hpp"
#include "platform/windows_error.hpp"

#include <utility>

namespace quarrow::capture {
namespace {

// The registered session, or null with 6 "Capture is closed" recorded.
std::shared_ptr<Session> session_or_record(InterceptionContext context) {
    std::shared_ptr<Session> session = context_registry().find(context);
    if (session == nullptr) {
        errors::record_windows_failure("Capture is closed", ERROR_INVALID_HANDLE);
    }
    return session;
}

// Called with io_lock held: the driver, or null with the reason recorded (the stop code on a stopped
// context, "Capture context is closed" once the driver is released).
driver::DriverContext* running_driver(Session& session) {
    {
        const std::lock_guard state(session.state_lock);
        if (record_if_stopped(session)) {
            return nullptr;
        }
    }
    if (session.driver.context == nullptr) {
        errors::record_last_error(ERROR_INVALID_PARAMETER, "Capture context is closed");
        return nullptr;
    }
    return session.driver.context.get();
}

} // namespace

std::vector<rules::DeviceDescription> context_rules_devices(InterceptionContext context) noexcept {
    return at_boundary([&]() -> std::vector<rules::DeviceDescription> {
        const auto session = session_or_record(context);
        if (session == nullptr) {
            return {};
        }
        {
            const std::lock_guard io(session->io_lock);
            if (running_driver(*session) == nullptr) {
                return {};
            }
        }
        // The answer reflects the devices present now.
        refresh_identities(*session);
        const std::lock_guard io(session->io_lock);
        std::vector<rules::DeviceDescription> devices;
        for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
            // The slots' identities change only with io_lock held.
            const DeviceSlot& slot = session->slots[static_cast<std::size_t>(device)];
            if (slot.connected) {
                devices.push_back({device, hardware_id_utf8(slot)});
            }
        }
        record_success();
        return devices;
    });
}

void context_set_rules(InterceptionContext context,
                       std::shared_ptr<const rules::Document> document) noexcept {
    at_boundary([&] {
        const auto session = session_or_record(context);
        if (session == nullptr) {
            return;
        }
        // Held from the release of the old rules to the last output of the new ones: the capture thread
        // feeds the engine under the same lock, so the change falls between two of its records.
        const std::lock_guard io(session->io_lock);
        driver::DriverContext* const driver = running_driver(*session);
        if (driver == nullptr) {
            return;
        }
        const OutputOutcome outcome = replace_rules(*session, *driver, std::move(document));
        if (outcome.queues_full) {
            // A release for the host met full queues: capture ends as the capture thread ends it then.
            {
                const std::lock_guard state(session->state_lock);
                if (session->stop_code == 0) {
                    session->stop_code = ERROR_BUFFER_OVERFLOW;
                }
            }
            request_stop(*session);
            signal_stop_event(*session, session->cancel_event.get());
            session->input_ready.notify_all();
        }
        // The rules are in place either way; a release the driver did not take is worth knowing about.
        if (outcome.error != 0) {
            errors::record_windows_failure(outcome.failure, outcome.error);
            return;
        }
        record_success();
    });
}

std::shared_ptr<const rules::Document> context_get_rules(InterceptionContext context) noexcept {
    return at_boundary([&]() -> std::shared_ptr<const rules::Document> {
        const auto session = session_or_record(context);
        if (session == nullptr) {
            return nullptr;
        }
        const std::lock_guard io(session->io_lock);
        if (running_driver(*session) == nullptr) {
            return nullptr;
        }
        record_success();
        return session->rules.engine ? session->rules.engine->document() : nullptr;
    });
}

} // namespace quarrow::capture
