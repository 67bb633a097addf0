#pragma once
// The simulated machine's control call: actions that tests, the demo and hosts use to drive the machine.
// Each part of the machine registers its own actions; "reset" runs every part's reset hook.

#include "driver_double/json_actions.hpp"
#include "errors/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sim::faults {}
namespace sim::hid {}
namespace sim::kernel {}
namespace sim::registry {}
namespace sim::security {}
namespace sim::setupapi {}

namespace control_call {

// The parts of the simulated machine that the actions drive.
namespace faults = sim::faults;
namespace hid = sim::hid;
namespace kernel = sim::kernel;
namespace registry = sim::registry;
namespace security = sim::security;
namespace setupapi = sim::setupapi;

// An action answers its result or the failure that refuses the request (quarrow::refusal, or
// quarrow::invalid_parameter for code 87). The envelope and the basic member readers are the driver
// double's, which the Windows testing DLL's control call shares: they refuse a missing or mistyped member
// with code 87.
using quarrow::Failure;
using quarrow::invalid_parameter;
using quarrow::refusal;
using quarrow::Result;
using quarrow::driver_double::actions::Action;
using quarrow::driver_double::actions::Answer;
using quarrow::driver_double::actions::read_bool;
using quarrow::driver_double::actions::read_string;
using quarrow::driver_double::actions::read_u32;
using quarrow::driver_double::actions::read_unsigned;
using quarrow::driver_double::actions::utf8_to_utf16;

void add_action(const std::string& name, Action action);
void add_reset_hook(void (*hook)());

// Each part's registration, called once before the first control request.
void register_kernel_actions();
void register_machine_actions();
void register_driver_actions();
void register_capture_actions();
void register_pnp_actions();
void register_driver_script_actions();
void register_desktop_actions();

// The machine's own member readers, on top of those above.
// Refuses with 87 a member that `object` (the request, or an object member named `where`) does not know,
// so that a misspelt member is not silently ignored.
Result<void> check_members(const nlohmann::json& object, std::initializer_list<std::string_view> known,
                           const char* where);
// An array of strings; every element is checked.
Result<std::vector<std::string>> read_string_list(const nlohmann::json& request, const char* key);

// How often an injected fault applies: "mode" "once" (default), "nth" with "nth" N (1: the next call),
// or "always". A "once" fault is the "nth" fault with N = 1.
struct Repeat {
    bool always = false;
    unsigned nth = 1;
};
Result<Repeat> read_repeat(const nlohmann::json& request);

// The machine's texts are UTF-16; answers are UTF-8 (utf8_to_utf16 above goes the other way).
std::string utf16_to_utf8(std::u16string_view text);

} // namespace control_call
