#pragma once
// The choice of the mapper driver among the compatible drivers that the system offers for a device.

#include "platform/win32.hpp"

#include <optional>

namespace quarrow::setup {

// The outcome of the choice: the chosen driver, or none; `error` is the enumeration's abnormal end
// (any code but ERROR_NO_MORE_ITEMS), 0 otherwise.
struct MapperDriverChoice {
    std::optional<SP_DRVINFO_DATA_V2_W> driver;
    DWORD error = 0;
};

// Enumerates the device's compatible-driver list (already built) for the mapper of the device's kind
// from the QuarrowKeyboardMouse Project: the highest driver version wins, then the latest date, then the
// one enumerated first.
MapperDriverChoice choose_mapper_driver(HDEVINFO set, SP_DEVINFO_DATA& device, bool is_mouse);

} // namespace quarrow::setup
