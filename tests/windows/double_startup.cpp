// Start-up of the test build of the DLL: the driver double is its driver, so that a host can open
// capture contexts with it under Wine, where no QuarrowKeyboardMouse driver exists.

#include "driver_double/driver_double.hpp"

namespace {

const bool double_installed_at_load = [] {
    quarrow::driver_double::install();
    return true;
}();

} // namespace
