// Start-up of the Linux library: the simulated machine has the QuarrowKeyboardMouse driver installed,
// played by the driver double.

#include "driver_double/driver_double.hpp"

namespace {

const bool driver_installed_at_load = [] {
    quarrow::driver_double::install();
    return true;
}();

} // namespace
