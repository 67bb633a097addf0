#pragma once
// Device numbers from the driver's device snapshots: 1 to 10 for keyboards, 11 to 20 for mice. A number,
// once given to a device (source id and instance key), stays that device's for the session's life.

#include "capture/session.hpp"
#include "platform/win32.hpp"

#include <cstdint>
#include <optional>

namespace quarrow::capture {

// Takes a snapshot from the driver and updates every slot: present devices are connected, keep their
// number or get the first free one of their family; then the session's rules learn of the devices that
// came and went (session_rules.hpp). Takes io_lock, then state_lock. Fails with "Capture context is
// closed" once the driver is released, 68 when a family has no free number, and as the snapshot fails.
Result<void> refresh_identities(Session& session);

// Called with state_lock held: the connected device of the family that carries the source id, or 0.
std::int32_t resolve_device_locked(const Session& session, std::uint32_t family, std::uint32_t source_id);

// Called with state_lock held: the device's hardware ID, "QUARROW\SOURCE_<source id>" when the driver
// gave none; nothing when the device is not connected.
std::optional<wide_string> hardware_id_text(const Session& session, std::int32_t device);

} // namespace quarrow::capture
