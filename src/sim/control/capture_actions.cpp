#include "sim/control/actions.hpp"

namespace sim::control {

void register_capture_actions() {}

} // namespace sim::control
