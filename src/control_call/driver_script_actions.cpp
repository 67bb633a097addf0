// Control actions that script the simulated driver's answers to one request: failures, replies of
// bytes chosen by the caller (malformed ones included) and sends that inject only part of a chunk.
// The machine's "reset" clears every script.

#include "control_call/actions.hpp"
#include "driver_double/scripting.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace control_call {
namespace {

using quarrow::driver_double::Times;

// The driver's requests by name; "open" is the CreateFileW of the driver's device.
constexpr std::pair<std::string_view, DWORD> request_codes[] = {
    {"interface_version", quarrow::driver::IOCTL_GET_INTERFACE_VERSION},
    {"capabilities", quarrow::driver::IOCTL_GET_CAPABILITIES},
    {"create_context", quarrow::driver::IOCTL_CREATE_CONTEXT},
    {"device_snapshot", quarrow::driver::IOCTL_GET_DEVICE_SNAPSHOT},
    {"device_details", quarrow::driver::IOCTL_GET_DEVICE_DETAILS},
    {"read_keyboard", quarrow::driver::IOCTL_READ_KEYBOARD},
    {"read_mouse", quarrow::driver::IOCTL_READ_MOUSE},
    {"send_keyboard", quarrow::driver::IOCTL_SEND_KEYBOARD},
    {"send_mouse", quarrow::driver::IOCTL_SEND_MOUSE},
};

// The control code named by "request"; nullopt for "open" when `open_allowed`.
std::optional<DWORD> read_request(const nlohmann::json& request, bool open_allowed) {
    const std::string name = read_string(request, "request");
    if (open_allowed && name == "open") {
        return std::nullopt;
    }
    for (const auto& [known, code] : request_codes) {
        if (name == known) {
            return code;
        }
    }
    throw ControlError(87, "Unknown driver request: " + name);
}

Times times_of(const Repeat& repeat) {
    return repeat.always ? Times::always : Times::once;
}

// {"request": NAME or "open", "error": N, "mode", "nth"}: the request fails with the error.
nlohmann::json driver_fault(const nlohmann::json& request) {
    check_members(request, {"action", "request", "error", "mode", "nth"}, "driver_fault");
    const std::optional<DWORD> code = read_request(request, true);
    const std::uint32_t error = read_u32(request, "error");
    if (error == 0) {
        throw ControlError(87, "Member error must not be 0");
    }
    const Repeat repeat = read_repeat(request);
    if (code) {
        quarrow::driver_double::fail_request(*code, error, times_of(repeat), repeat.nth);
    } else {
        quarrow::driver_double::fail_open(error, times_of(repeat), repeat.nth);
    }
    return nlohmann::json::object();
}

// {"request": NAME, "bytes": [N...], "returned": N, "mode", "nth"}: the request succeeds with these bytes
// as its reply (as many as the caller's buffer takes), claiming `returned` bytes when given.
nlohmann::json driver_reply(const nlohmann::json& request) {
    check_members(request, {"action", "request", "bytes", "returned", "mode", "nth"}, "driver_reply");
    const DWORD code = *read_request(request, false);
    const auto it = request.find("bytes");
    if (it == request.end() || !it->is_array()) {
        throw ControlError(87, "Expected array of bytes member bytes");
    }
    std::vector<std::uint8_t> bytes;
    for (const nlohmann::json& byte : *it) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 0xFF) {
            throw ControlError(87, "Expected array of bytes member bytes");
        }
        bytes.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    std::optional<DWORD> returned;
    if (request.contains("returned")) {
        returned = read_u32(request, "returned");
    }
    const Repeat repeat = read_repeat(request);
    quarrow::driver_double::override_reply(code, bytes, returned, times_of(repeat), repeat.nth);
    return nlohmann::json::object();
}

// {"request": "send_keyboard" | "send_mouse", "accepted": N, "status": N, "mode", "nth"}: the send
// injects at most `accepted` records of its chunk and answers that count with the status (NTSTATUS).
nlohmann::json driver_send(const nlohmann::json& request) {
    check_members(request, {"action", "request", "accepted", "status", "mode", "nth"}, "driver_send");
    const DWORD code = *read_request(request, false);
    if (code != quarrow::driver::IOCTL_SEND_KEYBOARD && code != quarrow::driver::IOCTL_SEND_MOUSE) {
        throw ControlError(87, "Member request must be \"send_keyboard\" or \"send_mouse\"");
    }
    const std::uint32_t accepted = read_u32(request, "accepted");
    const std::uint32_t status = read_u32(request, "status", 0);
    const Repeat repeat = read_repeat(request);
    quarrow::driver_double::limit_send(code, accepted, status, times_of(repeat), repeat.nth);
    return nlohmann::json::object();
}

} // namespace

void register_driver_script_actions() {
    add_action("driver_fault", &driver_fault);
    add_action("driver_reply", &driver_reply);
    add_action("driver_send", &driver_send);
}

} // namespace control_call
