// Control actions of the simulated machine's QuarrowKeyboardMouse driver, played by the driver double:
// its actions are the ones the Windows testing DLL answers too, and the machine's "reset" resets it.
#include "driver_double/control.hpp"
#include "driver_double/control_actions.hpp"
#include "sim/control/actions.hpp"

namespace sim::control {

void register_driver_actions() {
    for (const auto& [name, action] : quarrow::driver_double::control::driver_actions()) {
        add_action(name, action);
    }
    add_reset_hook(&quarrow::driver_double::reset);
}

} // namespace sim::control
