#include "capture/session_rules.hpp"

#include "capture/rules_clock.hpp"
#include "codec/driver_records.hpp"
#include "platform/utf16_to_utf8.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace quarrow::capture {
namespace {

// After every call of the engine: when it must be woken next.
void note_deadline(Session& session) noexcept {
    QUARROW_ASSERT_HELD(session.io_lock);
    std::int64_t deadline = no_rules_deadline;
    if (session.rules.engine) {
        deadline = session.rules.engine->next_deadline().value_or(no_rules_deadline);
    }
    session.rules_deadline.store(deadline, std::memory_order_release);
}

void note_ruled_devices(Session& session) noexcept {
    std::uint32_t bits = 0;
    if (session.rules.engine) {
        for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
            if (session.rules.engine->has_rules(device)) {
                bits |= 1U << static_cast<unsigned>(device);
            }
        }
    }
    session.ruled_devices.store(bits, std::memory_order_release);
    note_deadline(session);
}

// What every device holds down now, for rules that start to apply to it. Takes state_lock.
std::array<rules::HeldInput, device_slot_count> held_now(Session& session) {
    QUARROW_ASSERT_HELD(session.io_lock);
    QUARROW_ASSERT_NOT_HELD(session.state_lock);
    const std::lock_guard state(session.state_lock);
    return session.held;
}

// The outcome of two outputs in a row: the first failure, and full queues met by either.
OutputOutcome joined(OutputOutcome first, const OutputOutcome& second) {
    if (!first.failure) {
        first.failure = second.failure;
    }
    first.queues_full = first.queues_full || second.queues_full;
    return first;
}

template <typename Record>
std::optional<OutputOutcome> feed(Session& session, driver::DriverContext& context, std::int32_t device,
                                  const Record& record) {
    QUARROW_ASSERT_HELD(session.io_lock);
    if (!session.rules.engine) {
        return std::nullopt;
    }
    FedRecord fed;
    fed.device = device;
    std::span<const rules::Event> events;
    if constexpr (std::is_same_v<Record, driver::KeyboardInputRecord>) {
        fed.keyboard = &record;
        events = session.rules.engine->feed(device, codec::keyboard_stroke(record), rules_clock_us());
    } else {
        fed.mouse = &record;
        events = session.rules.engine->feed(device, codec::mouse_stroke(record), rules_clock_us());
    }
    note_deadline(session);
    return carry_out(session, context, events, fed);
}

} // namespace

std::string hardware_id_utf8(const DeviceSlot& slot) {
    const WCHAR* const begin = slot.record.hardware_id;
    const WCHAR* const end = std::find(begin, begin + driver::hardware_id_units, WCHAR{0});
    return utf16_to_utf8(wide_view(begin, static_cast<std::size_t>(end - begin)),
                         UnpairedSurrogates::replaced)
        .value_or(std::string());
}

OutputOutcome replace_rules(Session& session, driver::DriverContext& context,
                            std::shared_ptr<const rules::Document> document) {
    QUARROW_ASSERT_HELD(session.io_lock);
    SessionRules& rules = session.rules;
    OutputOutcome outcome;
    if (rules.engine) {
        const std::int64_t now = rules_clock_us();
        if (document == nullptr) {
            outcome = carry_out(session, context, rules.engine->release_all(now));
            rules.engine.reset();
            rules.present.fill(false);
        } else {
            outcome = carry_out(session, context,
                                rules.engine->replace(std::move(document), now, held_now(session)));
        }
    } else if (document != nullptr) {
        rules.engine.emplace(std::move(document));
        rules.present.fill(false);
    }
    note_ruled_devices(session);
    return joined(outcome, sync_rules_devices(session, context));
}

OutputOutcome sync_rules_devices(Session& session, driver::DriverContext& context) {
    QUARROW_ASSERT_HELD(session.io_lock);
    SessionRules& rules = session.rules;
    OutputOutcome outcome;
    if (!rules.engine) {
        return outcome;
    }
    for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
        const auto index = static_cast<std::size_t>(device);
        const DeviceSlot& slot = session.slots[index];
        if (!slot.connected) {
            if (rules.present[index]) {
                rules.present[index] = false;
                outcome = joined(outcome, carry_out(session, context,
                                                    rules.engine->release_device(device, rules_clock_us())));
            }
            continue;
        }
        std::string hardware_id = hardware_id_utf8(slot);
        if (rules.present[index] && rules.hardware_ids[index] == hardware_id) {
            continue;
        }
        rules.present[index] = true;
        rules.hardware_ids[index] = hardware_id;
        const rules::DeviceDescription description{device, std::move(hardware_id)};
        rules::HeldInput held;
        {
            const std::lock_guard state(session.state_lock);
            held = session.held[index];
        }
        outcome = joined(
            outcome, carry_out(session, context, rules.engine->attach(description, rules_clock_us(), &held)));
    }
    note_ruled_devices(session);
    return outcome;
}

OutputOutcome release_rules(Session& session, driver::DriverContext& context) {
    QUARROW_ASSERT_HELD(session.io_lock);
    if (!session.rules.engine) {
        return OutputOutcome{};
    }
    const std::span<const rules::Event> events = session.rules.engine->release_all(rules_clock_us());
    note_deadline(session);
    return carry_out(session, context, events);
}

void release_rules_at_stop(Session& session) noexcept {
    if (session.driver.context == nullptr) {
        return;
    }
    try {
        (void)release_rules(session, *session.driver.context);
    } catch (...) {
        // Out of memory while releasing: the driver is released next in any case.
    }
}

std::optional<OutputOutcome> feed_rules(Session& session, driver::DriverContext& context, std::int32_t device,
                                        const driver::KeyboardInputRecord& record) {
    return feed(session, context, device, record);
}

std::optional<OutputOutcome> feed_rules(Session& session, driver::DriverContext& context, std::int32_t device,
                                        const driver::MouseInputRecord& record) {
    return feed(session, context, device, record);
}

OutputOutcome run_rules_timers(Session& session, driver::DriverContext& context) {
    QUARROW_ASSERT_HELD(session.io_lock);
    if (!session.rules.engine) {
        return OutputOutcome{};
    }
    rules::Engine& engine = *session.rules.engine;
    const std::int64_t now = rules_clock_us();
    const std::optional<std::int64_t> deadline = engine.next_deadline();
    if (!deadline || *deadline > now) {
        return OutputOutcome{};
    }
    const std::span<const rules::Event> events = engine.advance(now);
    note_deadline(session);
    return carry_out(session, context, events);
}

} // namespace quarrow::capture
