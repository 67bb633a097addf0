// The operations that need neither an interception context nor the driver.

#include "bridge/arguments.hpp"
#include "bridge/operations.hpp"
#include "capture/device_numbers.hpp"
#include "codec/stroke_json.hpp"
#include "codec/stroke_text.hpp"
#include "errors/last_error.hpp"

#include <string>
#include <utility>

namespace quarrow::bridge {
namespace operations {

// {"keyboard": bool, "mouse": bool, "valid": true}; an invalid device has been refused by checked_device.
Answer check(BridgeSession&, const nlohmann::json& arguments) {
    Checked<std::int32_t> device = checked_device(arguments);
    if (device.refused()) {
        return std::move(device.refusal());
    }
    nlohmann::json result(nlohmann::json::value_t::object);
    result["keyboard"] = capture::is_keyboard_device(device.value()) != 0;
    result["mouse"] = capture::is_mouse_device(device.value()) != 0;
    result["valid"] = true;
    return result;
}

// {"stroke": object}: the stroke decoded for the device's family and encoded back, written as text.
WrittenAnswer check_stroke(BridgeSession&, const nlohmann::json& arguments) {
    Checked<std::int32_t> device = checked_device(arguments);
    if (device.refused()) {
        return std::move(device.refusal());
    }
    Checked<const nlohmann::json*> stroke = checked_member(arguments, "stroke");
    if (stroke.refused()) {
        return std::move(stroke.refusal());
    }
    std::string text;
    text.reserve(codec::max_stroke_text + 16);
    text += R"({"stroke":)";
    if (capture::is_keyboard_device(device.value()) != 0) {
        codec::KeyboardStroke keyboard{};
        if (auto refusal = codec::checked_keyboard_stroke_from_json(*stroke.value(), keyboard)) {
            return std::move(*refusal);
        }
        codec::append_keyboard_stroke_text(text, keyboard);
    } else {
        codec::MouseStroke mouse{};
        if (auto refusal = codec::checked_mouse_stroke_from_json(*stroke.value(), mouse)) {
            return std::move(*refusal);
        }
        codec::append_mouse_stroke_text(text, mouse);
    }
    text += '}';
    return text;
}

// {"code": unsigned, "message": string}: the calling thread's last capture-layer outcome.
Answer last_error(BridgeSession&, const nlohmann::json&) {
    nlohmann::json result(nlohmann::json::value_t::object);
    result["code"] = errors::last_error_code();
    result["message"] = errors::last_error_message();
    return result;
}

} // namespace operations

} // namespace quarrow::bridge
