// The rules of an interception context: the devices they are matched against, setting, replacing and
// clearing them, and reading them back. Every failure is answered as a value and recorded at the
// boundary; nothing here raises on the host's thread but std::bad_alloc.

#include "capture/boundary.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/device_identities.hpp"
#include "capture/session_rules.hpp"

#include <utility>

namespace quarrow::capture {
namespace {

// Called with io_lock held: the driver, or null once capture has stopped (the stop code is then recorded,
// as record_if_stopped does), or the failure "Capture context is closed" once the driver is released.
Result<driver::DriverContext*> running_driver(Session& session) {
    {
        const std::lock_guard state(session.state_lock);
        if (record_if_stopped(session)) {
            return static_cast<driver::DriverContext*>(nullptr);
        }
    }
    return held_driver(session);
}

} // namespace

std::vector<rules::DeviceDescription> context_rules_devices(InterceptionContext context) noexcept {
    return at_boundary([&]() -> Result<std::vector<rules::DeviceDescription>> {
        const auto found = find_session(context);
        if (found.failed()) {
            return found.failure();
        }
        const std::shared_ptr<Session>& session = found.value();
        {
            const std::lock_guard io(session->io_lock);
            const Result<driver::DriverContext*> driver = running_driver(*session);
            if (driver.failed()) {
                return driver.failure();
            }
            if (driver.value() == nullptr) {
                return std::vector<rules::DeviceDescription>{};
            }
        }
        // The answer reflects the devices present now.
        if (Result<void> refreshed = refresh_identities(*session); refreshed.failed()) {
            return std::move(refreshed.failure());
        }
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
    at_boundary([&]() -> Result<void> {
        const auto found = find_session(context);
        if (found.failed()) {
            return found.failure();
        }
        const std::shared_ptr<Session>& session = found.value();
        // Held from the release of the old rules to the last output of the new ones: the capture thread
        // feeds the engine under the same lock, so the change falls between two of its records.
        const std::lock_guard io(session->io_lock);
        const Result<driver::DriverContext*> driver = running_driver(*session);
        if (driver.failed()) {
            return driver.failure();
        }
        if (driver.value() == nullptr) {
            return {};
        }
        OutputOutcome outcome = replace_rules(*session, *driver.value(), std::move(document));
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
        if (outcome.failure) {
            return std::move(*outcome.failure);
        }
        record_success();
        return {};
    });
}

std::shared_ptr<const rules::Document> context_get_rules(InterceptionContext context) noexcept {
    return at_boundary([&]() -> Result<std::shared_ptr<const rules::Document>> {
        const auto found = find_session(context);
        if (found.failed()) {
            return found.failure();
        }
        const std::shared_ptr<Session>& session = found.value();
        const std::lock_guard io(session->io_lock);
        const Result<driver::DriverContext*> driver = running_driver(*session);
        if (driver.failed()) {
            return driver.failure();
        }
        if (driver.value() == nullptr) {
            return std::shared_ptr<const rules::Document>{};
        }
        record_success();
        return session->rules.engine ? session->rules.engine->document() : nullptr;
    });
}

} // namespace quarrow::capture
