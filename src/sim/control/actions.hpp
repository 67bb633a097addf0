#pragma once
// The simulated machine's control call: actions that tests, the demo and hosts use to drive the machine.
// Each part of the machine registers its own actions; "reset" runs every part's reset hook.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sim::control {

// A refused control request; answered as {"code":N,"message":"...","ok":false}.
struct ControlError : std::runtime_error {
    ControlError(std::uint32_t error_code, const std::string& message) : std::runtime_error(message), code(error_code) {}
    std::uint32_t code;
};

// Takes the whole request object; returns the "result" object.
using Action = nlohmann::json (*)(const nlohmann::json& request);

void add_action(const std::string& name, Action action);
void add_reset_hook(void (*hook)());

// Each part's registration, called once before the first control request.
void register_kernel_actions();
void register_machine_actions();
void register_driver_actions();
void register_capture_actions();

// Member readers for action handlers: refuse a missing or mistyped member with code 87.
std::uint64_t read_unsigned(const nlohmann::json& request, const char* key);
std::uint64_t read_unsigned(const nlohmann::json& request, const char* key, std::uint64_t fallback);
bool read_bool(const nlohmann::json& request, const char* key, bool fallback);
std::string read_string(const nlohmann::json& request, const char* key);

} // namespace sim::control
