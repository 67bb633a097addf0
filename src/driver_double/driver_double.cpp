// Placeholder until the driver double lands: it stands in with the system table.
#include "driver_double/driver_double.hpp"

namespace quarrow::driver_double {
driver::DriverOperations operations() noexcept { return driver::system_driver_operations(); }
void install() noexcept { driver::install_driver_operations(operations()); }
} // namespace quarrow::driver_double
