#pragma once
// The simulated machine's control call: actions that tests, the demo and hosts use to drive the machine.
// Each part of the machine registers its own actions; "reset" runs every part's reset hook.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::control {

// A refused control request; answered as {"code":N,"message":"...","ok":false}.
struct ControlError : std::runtime_error {
    ControlError(std::uint32_t error_code, const std::string& message)
        : std::runtime_error(message), code(error_code) {}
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
void register_pnp_actions();
void register_driver_script_actions();

// Member readers for action handlers: refuse a missing or mistyped member with code 87.
std::uint64_t read_unsigned(const nlohmann::json& request, const char* key);
std::uint64_t read_unsigned(const nlohmann::json& request, const char* key, std::uint64_t fallback);
bool read_bool(const nlohmann::json& request, const char* key, bool fallback);
std::string read_string(const nlohmann::json& request, const char* key);
// Refuses with 87 a member that `object` (the request, or an object member named `where`) does not know,
// so that a misspelt member is not silently ignored.
void check_members(const nlohmann::json& object, std::initializer_list<std::string_view> known,
                   const char* where);
// A nonnegative integer of at most 32 bits.
std::uint32_t read_u32(const nlohmann::json& request, const char* key);
std::uint32_t read_u32(const nlohmann::json& request, const char* key, std::uint32_t fallback);
// An array of strings; every element is checked.
std::vector<std::string> read_string_list(const nlohmann::json& request, const char* key);

// How often an injected fault applies: "mode" "once" (default), "nth" with "nth" N (1: the next call),
// or "always". A "once" fault is the "nth" fault with N = 1.
struct Repeat {
    bool always = false;
    unsigned nth = 1;
};
Repeat read_repeat(const nlohmann::json& request);

// Texts of the machine are UTF-16; requests and answers are UTF-8 (already validated by the parser).
std::u16string utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(std::u16string_view text);

} // namespace sim::control
