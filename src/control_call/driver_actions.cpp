// Control actions of the simulated machine's QuarrowKeyboardMouse driver, played by the driver double:
// its actions are the ones the Windows testing DLL answers too, and the machine's "reset" resets it.
#include "control_call/actions.hpp"
#include "driver_double/json_actions.hpp"
#include "driver_double/scripting.hpp"

namespace control_call {

void register_driver_actions() {
    for (const auto& [name, action] : quarrow::driver_double::actions::driver_actions()) {
        add_action(name, action);
    }
    add_reset_hook(&quarrow::driver_double::reset);
}

} // namespace control_call
