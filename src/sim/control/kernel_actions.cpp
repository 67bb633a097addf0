#include "sim/control/actions.hpp"

namespace sim::control {

void register_kernel_actions() {}

} // namespace sim::control
