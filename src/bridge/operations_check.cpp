// The operations that need neither an interception context nor the driver.

#include "bridge/arguments.hpp"
#include "bridge/operations.hpp"
#include "capture/device_numbers.hpp"
#include "capture/last_error.hpp"
#include "codec/stroke_json.hpp"

#include <array>

namespace quarrow::bridge {
namespace {

// {"keyboard": bool, "mouse": bool, "valid": true}; an invalid device has been refused by read_device.
nlohmann::json check(BridgeSession&, const nlohmann::json& arguments) {
    const std::int32_t device = read_device(arguments);
    nlohmann::json result(nlohmann::json::value_t::object);
    result["keyboard"] = capture::is_keyboard_device(device) != 0;
    result["mouse"] = capture::is_mouse_device(device) != 0;
    result["valid"] = true;
    return result;
}

// {"stroke": object}: the stroke decoded for the device's family and encoded back.
nlohmann::json check_stroke(BridgeSession&, const nlohmann::json& arguments) {
    const std::int32_t device = read_device(arguments);
    const nlohmann::json& stroke = arguments.at("stroke");
    nlohmann::json result(nlohmann::json::value_t::object);
    if (capture::is_keyboard_device(device) != 0) {
        codec::KeyboardStroke keyboard{};
        codec::keyboard_stroke_from_json(stroke, keyboard);
        result["stroke"] = codec::keyboard_stroke_to_json(keyboard);
    } else {
        codec::MouseStroke mouse{};
        codec::mouse_stroke_from_json(stroke, mouse);
        result["stroke"] = codec::mouse_stroke_to_json(mouse);
    }
    return result;
}

// {"code": unsigned, "message": string}: the calling thread's last capture-layer outcome.
nlohmann::json last_error(BridgeSession&, const nlohmann::json&) {
    nlohmann::json result(nlohmann::json::value_t::object);
    result["code"] = capture::last_error_code();
    result["message"] = capture::last_error_message();
    return result;
}

constexpr std::array<OperationEntry, 3> entries = {{
    {"check", &check},
    {"check_stroke", &check_stroke},
    {"last_error", &last_error},
}};

} // namespace

std::span<const OperationEntry> check_operations() noexcept {
    return entries;
}

} // namespace quarrow::bridge
