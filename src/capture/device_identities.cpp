#include "capture/device_identities.hpp"

#include "capture/session_rules.hpp"
#include "driver/driver_context.hpp"

#include <algorithm>
#include <string>

namespace quarrow::capture {
namespace {

struct FamilyRange {
    std::int32_t first;
    std::int32_t last;
};

FamilyRange range_of(std::uint32_t family) {
    return family == driver::keyboard_family ? FamilyRange{first_keyboard_device, last_keyboard_device}
                                             : FamilyRange{first_mouse_device, last_mouse_device};
}

// Called with io_lock and state_lock held: the slots' identities change only with both.
Result<void> place(Session& session, const driver::DeviceRecord& record) {
    QUARROW_ASSERT_HELD(session.io_lock);
    QUARROW_ASSERT_HELD(session.state_lock);
    const FamilyRange range = range_of(record.family);
    DeviceSlot* chosen = nullptr;
    DeviceSlot* free_slot = nullptr;
    for (std::int32_t device = range.first; device <= range.last; ++device) {
        DeviceSlot& slot = session.slots[static_cast<std::size_t>(device)];
        if (slot.record.source_id == record.source_id && slot.record.instance_key == record.instance_key) {
            chosen = &slot;
            break;
        }
        if (free_slot == nullptr && slot.record.source_id == 0) {
            free_slot = &slot;
        }
    }
    if (chosen == nullptr) {
        chosen = free_slot;
    }
    if (chosen == nullptr) {
        return windows_failure("Compatibility IDs exhausted; recreate the context (10 devices per family)",
                               ERROR_TOO_MANY_NAMES);
    }
    chosen->record = record;
    chosen->connected = true;
    return {};
}

} // namespace

Result<void> refresh_identities(Session& session) {
    const DriverInUse driver(session);
    const Result<driver::DriverContext*> context = driver.context();
    if (context.failed()) {
        return context.failure();
    }
    const Result<std::vector<driver::DeviceRecord>> snapshot =
        driver::query_device_snapshot(*context.value());
    if (snapshot.failed()) {
        return snapshot.failure();
    }

    {
        const std::lock_guard state(session.state_lock);
        for (DeviceSlot& slot : session.slots) {
            slot.connected = false;
        }
        for (const driver::DeviceRecord& record : snapshot.value()) {
            if (record.family == driver::keyboard_family || record.family == driver::mouse_family) {
                if (Result<void> placed = place(session, record); placed.failed()) {
                    return placed;
                }
            }
        }
        // A device that went away holds nothing down.
        for (std::size_t device = 0; device < session.slots.size(); ++device) {
            if (!session.slots[device].connected) {
                session.held[device].reset();
            }
        }
    }
    // The rules learn of the devices that came and went. Releasing what a removed device held is done
    // on a best-effort basis: its source may no longer be taken as input, and a refusal must not end
    // capture for the devices still present.
    (void)sync_rules_devices(session, *context.value());
    return {};
}

std::int32_t resolve_device_locked(const Session& session, std::uint32_t family, std::uint32_t source_id) {
    QUARROW_ASSERT_HELD(session.state_lock);
    // Only the family's own numbers can carry a record of that family.
    if (family != driver::keyboard_family && family != driver::mouse_family) {
        return 0;
    }
    const FamilyRange range = range_of(family);
    for (std::int32_t device = range.first; device <= range.last; ++device) {
        const DeviceSlot& slot = session.slots[static_cast<std::size_t>(device)];
        if (slot.connected && slot.record.family == family && slot.record.source_id == source_id) {
            return device;
        }
    }
    return 0;
}

std::optional<wide_string> hardware_id_text(const Session& session, std::int32_t device) {
    QUARROW_ASSERT_HELD(session.state_lock);
    const DeviceSlot& slot = session.slots[static_cast<std::size_t>(device)];
    if (!slot.connected) {
        return std::nullopt;
    }
    const WCHAR* const begin = slot.record.hardware_id;
    const WCHAR* const end = std::find(begin, begin + driver::hardware_id_units, WCHAR{0});
    if (begin != end) {
        return wide_string(begin, end);
    }
    wide_string text = WIDE("QUARROW\\SOURCE_");
    for (const char digit : std::to_string(slot.record.source_id)) {
        text.push_back(static_cast<WCHAR>(digit));
    }
    return text;
}

} // namespace quarrow::capture
