#pragma once
// The outcome of a device setup pass: counters, the first failure, the restart flag and the notes.

#include "platform/win32.hpp"

#include <cstdint>
#include <vector>

namespace quarrow::setup {

struct DeviceSetupNote {
    wide_string instance_id;
    wide_string message;
    std::int32_t code = 0;
};

struct DeviceSetupReport {
    bool succeeded = false;
    bool restart_required = false;
    std::uint32_t associated_count = 0;
    std::uint32_t already_associated_count = 0;
    std::uint32_t skipped_count = 0;
    std::uint32_t error = 0;
    std::vector<DeviceSetupNote> notes;
};

// Keeps the first failure: sets error to code (31 when code is 0) unless a failure is already recorded.
void record_failure(DeviceSetupReport& report, std::uint32_t code) noexcept;

} // namespace quarrow::setup
