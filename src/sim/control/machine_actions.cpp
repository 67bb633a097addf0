#include "sim/control/actions.hpp"

namespace sim::control {

void register_machine_actions() {}

} // namespace sim::control
