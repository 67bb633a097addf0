#pragma once
// The driver double's control actions and the control call that answers them, shared by both control
// calls named quarrow_sim_control: the Linux library's, which adds the actions of the rest of its
// simulated machine, and the Windows testing DLL's, whose machine is the real one. A request is a JSON
// object {"action": NAME, ...members}; the answer is in the library's envelope.

#include "errors/result.hpp"
#include "platform/win32.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quarrow::driver_double::actions {

// An action's answer: the "result" object, or the failure that refuses the request, answered as
// {"code":N,"message":"...","ok":false}.
using Answer = Result<nlohmann::json>;

// Takes the whole request object.
using Action = Answer (*)(const nlohmann::json& request);
using ActionTable = std::map<std::string, Action>;

// The driver's actions that both control calls answer alike: "add_device", "remove_device", "input",
// "system_input" and "driver". "reset" and "settle" are each control call's own: what a reset restores
// and how a test sees that the capture thread is idle depend on the machine around the driver.
const ActionTable& driver_actions();

// Answers a request of `length` bytes with the action of `actions()` that it names, one request at a
// time; `actions` is first called under that serialization. Failures: 87 "Request must not be empty",
// 87 "Request must be an object", 87 with the JSON library's message for a text that does not parse
// (made well-formed UTF-8: the parser quotes the bytes it read last), 50 "Unknown action", an action's
// failure. Nothing is raised on the way; a lack of memory still may be, and is answered 31 with the
// exception's text. The answer is released with node_quarrow_json_free; nullptr only when there is no
// memory for it.
char* answer_request(const char* request, std::uint32_t length, const ActionTable& (*actions)()) noexcept;

// Member readers for actions: refuse a missing or mistyped member with code 87 ("Expected nonnegative
// integer member KEY", "Expected boolean member KEY", "Expected string member KEY"). Those with a
// fallback answer it for a missing member.
Result<std::uint64_t> read_unsigned(const nlohmann::json& request, const char* key);
Result<std::uint64_t> read_unsigned(const nlohmann::json& request, const char* key, std::uint64_t fallback);
Result<bool> read_bool(const nlohmann::json& request, const char* key, bool fallback);
Result<std::string> read_string(const nlohmann::json& request, const char* key);
// A nonnegative integer of at most 32 bits; a larger one is refused with "Member out of range: KEY".
Result<std::uint32_t> read_u32(const nlohmann::json& request, const char* key);
Result<std::uint32_t> read_u32(const nlohmann::json& request, const char* key, std::uint32_t fallback);

// UTF-8 that the JSON parser has already validated, as UTF-16. Converted here rather than by the
// system, so that a request never depends on the machine it controls (nor on the faults injected there).
wide_string utf8_to_utf16(std::string_view text);

} // namespace quarrow::driver_double::actions
