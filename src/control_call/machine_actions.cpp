// Control actions of the machine's registry, security, Plug and Play and HID parts.

#include "control_call/actions.hpp"
#include "sim/hid/hid.hpp"
#include "sim/registry/registry.hpp"
#include "sim/security/security.hpp"
#include "sim/setupapi/machine.hpp"

#include <utility>

namespace control_call {
namespace {

// {"admin": bool}: whether the caller counts as an elevated administrator.
Answer set_admin(const nlohmann::json& request) {
    if (!request.contains("admin")) {
        return invalid_parameter("Expected boolean member admin");
    }
    Result<bool> admin = read_bool(request, "admin", true);
    if (admin.failed()) {
        return std::move(admin.failure());
    }
    security::set_administrator(admin.value());
    return nlohmann::json::object();
}

// A fresh machine's parts: an empty registry, no Plug and Play devices or driver packages, and an
// administrator caller.
void reset_parts() {
    registry::reset();
    security::reset();
    setupapi::reset();
    hid::reset();
}

} // namespace

void register_machine_actions() {
    add_action("admin", &set_admin);
    add_reset_hook(&reset_parts);
}

} // namespace control_call
