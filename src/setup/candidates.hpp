#pragma once
// The present keyboards and mice that a device setup pass visits.

#include "platform/win32.hpp"
#include "setup/report.hpp"

#include <vector>

namespace quarrow::setup {

struct DeviceCandidate {
    wide_string instance_id; // at most 199 characters
    bool is_mouse = false;
};

// Every present keyboard, then every present mouse, in enumeration order. A class that cannot be
// enumerated and a device whose instance ID cannot be read are recorded as failures and left out.
std::vector<DeviceCandidate> collect_candidates(DeviceSetupReport& report);

} // namespace quarrow::setup
