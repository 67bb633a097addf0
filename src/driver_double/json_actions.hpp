#pragma once
// The driver double's control actions and the control call that answers them, shared by both control
// calls named quarrow_sim_control: the Linux library's, which adds the actions of the rest of its
// simulated machine, and the Windows testing DLL's, whose machine is the real one. A request is a JSON
// object {"action": NAME, ...members}; the answer is in the library's envelope.

#include "platform/win32.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarrow::driver_double::actions {

// A refused control request; answered as {"code":N,"message":"...","ok":false}.
struct ControlError : std::runtime_error {
    ControlError(std::uint32_t error_code, const std::string& message)
        : std::runtime_error(message), code(error_code) {}
    std::uint32_t code;
};

// Takes the whole request object; returns the "result" object.
using Action = nlohmann::json (*)(const nlohmann::json& request);
using ActionTable = std::map<std::string, Action>;

// The driver's actions that both control calls answer alike: "add_device", "remove_device", "input",
// "system_input" and "driver". "reset" and "settle" are each control call's own: what a reset restores
// and how a test sees that the capture thread is idle depend on the machine around the driver.
const ActionTable& driver_actions();

// Answers a request of `length` bytes with the action of `actions()` that it names, one request at a
// time; `actions` is first called under that serialization. Failures: 87 "Request must not be empty",
// 87 "Request must be an object", 87 with the JSON library's message for a text that does not parse
// (made well-formed UTF-8: the parser quotes the bytes it read last), 50 "Unknown action", an action's
// ControlError, 31 for anything else an action raises. The answer is released with
// node_quarrow_json_free; nullptr only when there is no memory for it.
char* answer_request(const char* request, std::uint32_t length, const ActionTable& (*actions)()) noexcept;

// Member readers for actions: refuse a missing or mistyped member with code 87.
std::uint64_t read_unsigned(const nlohmann::json& request, const char* key);
std::uint64_t read_unsigned(const nlohmann::json& request, const char* key, std::uint64_t fallback);
bool read_bool(const nlohmann::json& request, const char* key, bool fallback);
std::string read_string(const nlohmann::json& request, const char* key);
// A nonnegative integer of at most 32 bits.
std::uint32_t read_u32(const nlohmann::json& request, const char* key);
std::uint32_t read_u32(const nlohmann::json& request, const char* key, std::uint32_t fallback);

// UTF-8 that the JSON parser has already validated, as UTF-16. Converted here rather than by the
// system, so that a request never depends on the machine it controls (nor on the faults injected there).
wide_string utf8_to_utf16(std::string_view text);

} // namespace quarrow::driver_double::actions
