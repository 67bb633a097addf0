// The rules of an interception context: the devices they are matched against, setting, replacing and
// clearing them, and reading them back. Every failure is answered as a value and recorded at the
// boundary; nothing here raises on the host's thread but std::bad_alloc.

#include "capture/boundary.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/device_identities.hpp"
#include "capture/session_rules.hpp"
#include "capture/stop.hpp"

#include <mutex>
#include <type_traits>
#include <utility>

namespace quarrow::capture {
namespace {

// Called with io_lock held: the driver, or null once capture has stopped (the stop code is then recorded,
// as record_if_stopped does), or the failure "Capture context is closed" once the driver is released.
Result<driver::DriverContext*> running_driver(Session& session) {
    QUARROW_ASSERT_HELD(session.io_lock);
    {
        const std::lock_guard state(session.state_lock);
        if (record_if_stopped(session)) {
            return static_cast<driver::DriverContext*>(nullptr);
        }
    }
    return held_driver(session);
}

// What a rules operation works on while capture runs: the session, its driver, and `io`, the hold of
// io_lock under which the operation runs.
struct RunningRules {
    Session& session;
    driver::DriverContext& driver;
    std::unique_lock<checked_mutex>& io;
};

// The opening of every rules operation: finds the context's session, takes io_lock and, while capture
// runs, answers what `operation` answers. A context that is not open, or whose driver is released,
// answers that failure; a stopped one has its stop code recorded and answers the neutral Value. io_lock
// is released before the session's reference goes: should it be the last, the session's teardown takes
// io_lock itself.
template <typename Value, typename Operation>
Result<Value> on_running_driver(InterceptionContext context, Operation operation) {
    const auto found = find_session(context);
    if (found.failed()) {
        return found.failure();
    }
    Session& session = *found.value();
    std::unique_lock io(session.io_lock);
    const Result<driver::DriverContext*> driver = running_driver(session);
    if (driver.failed()) {
        return driver.failure();
    }
    if (driver.value() == nullptr) {
        if constexpr (std::is_void_v<Value>) {
            return {};
        } else {
            return Value{};
        }
    }
    return operation(RunningRules{session, *driver.value(), io});
}

} // namespace

std::vector<rules::DeviceDescription> context_rules_devices(InterceptionContext context) noexcept {
    using Devices = std::vector<rules::DeviceDescription>;
    return at_boundary([&]() -> Result<Devices> {
        return on_running_driver<Devices>(context, [](const RunningRules& running) -> Result<Devices> {
            // The answer reflects the devices present now; the refresh takes io_lock itself.
            running.io.unlock();
            if (Result<void> refreshed = refresh_identities(running.session); refreshed.failed()) {
                return std::move(refreshed.failure());
            }
            running.io.lock();
            Devices devices;
            for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
                // The slots' identities change only with io_lock held.
                const DeviceSlot& slot = running.session.slots[static_cast<std::size_t>(device)];
                if (slot.connected) {
                    devices.push_back({device, hardware_id_utf8(slot)});
                }
            }
            record_success();
            return devices;
        });
    });
}

void context_set_rules(InterceptionContext context,
                       std::shared_ptr<const rules::Document> document) noexcept {
    at_boundary([&]() -> Result<void> {
        // io_lock is held from the release of the old rules to the last output of the new ones: the
        // capture thread feeds the engine under the same lock, so the change falls between two of its
        // records.
        return on_running_driver<void>(context, [&](const RunningRules& running) -> Result<void> {
            OutputOutcome outcome = replace_rules(running.session, running.driver, std::move(document));
            if (outcome.queues_full) {
                // A release for the host met full queues: capture ends as the capture thread ends it then.
                stop_on_full_queues(running.session);
            }
            // The rules are in place either way; a release the driver did not take is worth knowing about.
            if (outcome.failure) {
                return std::move(*outcome.failure);
            }
            record_success();
            return {};
        });
    });
}

std::shared_ptr<const rules::Document> context_get_rules(InterceptionContext context) noexcept {
    using Rules = std::shared_ptr<const rules::Document>;
    return at_boundary([&]() -> Result<Rules> {
        return on_running_driver<Rules>(context, [](const RunningRules& running) -> Result<Rules> {
            record_success();
            const auto& engine = running.session.rules.engine;
            return engine ? engine->document() : nullptr;
        });
    });
}

} // namespace quarrow::capture
