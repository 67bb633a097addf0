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

// {"keyboard": bool, "mouse": bool, "valid": true}; an invalid device has been refused by read_device.
Answer check(BridgeSession&, const nlohmann::json& arguments) {
    Result<std::int32_t> device = read_device(arguments);
    if (device.failed()) {
        return std::move(device.failure());
    }
    nlohmann::json result(nlohmann::json::value_t::object);
    result["keyboard"] = capture::is_keyboard_device(device.value());
    result["mouse"] = capture::is_mouse_device(device.value());
    result["valid"] = true;
    return result;
}

// {"stroke": object}: the stroke decoded for the device's family and encoded back, written as text.
WrittenAnswer check_stroke(BridgeSession&, const nlohmann::json& arguments) {
    Result<std::int32_t> device = read_device(arguments);
    if (device.failed()) {
        return std::move(device.failure());
    }
    Result<const nlohmann::json*> stroke = read_member(arguments, "stroke");
    if (stroke.failed()) {
        return std::move(stroke.failure());
    }
    std::string text;
    text.reserve(codec::max_stroke_text + 16);
    text += R"({"stroke":)";
    if (capture::is_keyboard_device(device.value())) {
        codec::KeyboardStroke keyboard{};
        if (Result<void> refused = codec::keyboard_stroke_from_json(*stroke.value(), keyboard);
            refused.failed()) {
            return std::move(refused.failure());
        }
        codec::append_keyboard_stroke_text(text, keyboard);
    } else {
        codec::MouseStroke mouse{};
        if (Result<void> refused = codec::mouse_stroke_from_json(*stroke.value(), mouse); refused.failed()) {
            return std::move(refused.failure());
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

// {"interface": 1, "library": "A.B.C"}: the version of this JSON interface and the build's version number,
// so that a host can refuse a library it was not written for before it calls anything else.
Answer version(BridgeSession&, const nlohmann::json&) {
    nlohmann::json result(nlohmann::json::value_t::object);
    result["interface"] = json_interface_version;
    result["library"] = QUARROW_LIBRARY_VERSION;
    return result;
}

} // namespace operations

} // namespace quarrow::bridge
