#include "sim/control/actions.hpp"

namespace sim::control {

void register_driver_actions() {}

} // namespace sim::control
