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
#include <vector>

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
Result<std::optional<DWORD>> read_request(const nlohmann::json& request, bool open_allowed) {
    Result<std::string> name = read_string(request, "request");
    if (name.failed()) {
        return std::move(name.failure());
    }
    if (open_allowed && name.value() == "open") {
        return std::optional<DWORD>();
    }
    for (const auto& [known, code] : request_codes) {
        if (name.value() == known) {
            return std::optional<DWORD>(code);
        }
    }
    return invalid_parameter("Unknown driver request: " + name.value());
}

Times times_of(const Repeat& repeat) {
    return repeat.always ? Times::always : Times::once;
}

// {"request": NAME or "open", "error": N, "mode", "nth"}: the request fails with the error.
Answer driver_fault(const nlohmann::json& request) {
    if (Result<void> known =
            check_members(request, {"action", "request", "error", "mode", "nth"}, "driver_fault");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<std::optional<DWORD>> code = read_request(request, true);
    if (code.failed()) {
        return std::move(code.failure());
    }
    Result<std::uint32_t> error = read_u32(request, "error");
    if (error.failed()) {
        return std::move(error.failure());
    }
    if (error.value() == 0) {
        return invalid_parameter("Member error must not be 0");
    }
    Result<Repeat> repeat = read_repeat(request);
    if (repeat.failed()) {
        return std::move(repeat.failure());
    }
    if (code.value()) {
        quarrow::driver_double::fail_request(*code.value(), error.value(), times_of(repeat.value()),
                                             repeat.value().nth);
    } else {
        quarrow::driver_double::fail_open(error.value(), times_of(repeat.value()), repeat.value().nth);
    }
    return nlohmann::json::object();
}

// The bytes of a "driver_reply": an array of integers 0 to 255.
Result<std::vector<std::uint8_t>> read_bytes(const nlohmann::json& request) {
    const auto it = request.find("bytes");
    if (it == request.end() || !it->is_array()) {
        return invalid_parameter("Expected array of bytes member bytes");
    }
    std::vector<std::uint8_t> bytes;
    for (const nlohmann::json& byte : *it) {
        if (!byte.is_number_unsigned() || *byte.get_ptr<const nlohmann::json::number_unsigned_t*>() > 0xFF) {
            return invalid_parameter("Expected array of bytes member bytes");
        }
        bytes.push_back(static_cast<std::uint8_t>(*byte.get_ptr<const nlohmann::json::number_unsigned_t*>()));
    }
    return bytes;
}

// {"request": NAME, "bytes": [N...], "returned": N, "mode", "nth"}: the request succeeds with these bytes
// as its reply (as many as the caller's buffer takes), claiming `returned` bytes when given.
Answer driver_reply(const nlohmann::json& request) {
    if (Result<void> known =
            check_members(request, {"action", "request", "bytes", "returned", "mode", "nth"}, "driver_reply");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<std::optional<DWORD>> code = read_request(request, false);
    if (code.failed()) {
        return std::move(code.failure());
    }
    Result<std::vector<std::uint8_t>> bytes = read_bytes(request);
    if (bytes.failed()) {
        return std::move(bytes.failure());
    }
    std::optional<DWORD> returned;
    if (request.contains("returned")) {
        Result<std::uint32_t> claimed = read_u32(request, "returned");
        if (claimed.failed()) {
            return std::move(claimed.failure());
        }
        returned = claimed.value();
    }
    Result<Repeat> repeat = read_repeat(request);
    if (repeat.failed()) {
        return std::move(repeat.failure());
    }
    quarrow::driver_double::override_reply(*code.value(), bytes.value(), returned, times_of(repeat.value()),
                                           repeat.value().nth);
    return nlohmann::json::object();
}

// {"request": "send_keyboard" | "send_mouse", "accepted": N, "status": N, "mode", "nth"}: the send
// injects at most `accepted` records of its chunk and answers that count with the status (NTSTATUS).
Answer driver_send(const nlohmann::json& request) {
    if (Result<void> known =
            check_members(request, {"action", "request", "accepted", "status", "mode", "nth"}, "driver_send");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<std::optional<DWORD>> code = read_request(request, false);
    if (code.failed()) {
        return std::move(code.failure());
    }
    if (*code.value() != quarrow::driver::IOCTL_SEND_KEYBOARD &&
        *code.value() != quarrow::driver::IOCTL_SEND_MOUSE) {
        return invalid_parameter("Member request must be \"send_keyboard\" or \"send_mouse\"");
    }
    Result<std::uint32_t> accepted = read_u32(request, "accepted");
    if (accepted.failed()) {
        return std::move(accepted.failure());
    }
    Result<std::uint32_t> status = read_u32(request, "status", 0);
    if (status.failed()) {
        return std::move(status.failure());
    }
    Result<Repeat> repeat = read_repeat(request);
    if (repeat.failed()) {
        return std::move(repeat.failure());
    }
    quarrow::driver_double::limit_send(*code.value(), accepted.value(), status.value(),
                                       times_of(repeat.value()), repeat.value().nth);
    return nlohmann::json::object();
}

} // namespace

void register_driver_script_actions() {
    add_action("driver_fault", &driver_fault);
    add_action("driver_reply", &driver_reply);
    add_action("driver_send", &driver_send);
}

} // namespace control_call
