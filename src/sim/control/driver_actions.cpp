// Control actions of the simulated machine's QuarrowKeyboardMouse driver, played by the driver double.
#include "codec/sdk_error.hpp"
#include "codec/stroke_json.hpp"
#include "driver_double/control.hpp"
#include "sim/control/actions.hpp"

namespace sim::control {
namespace {

namespace driver_double = quarrow::driver_double;
using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;
using quarrow::driver::KeyboardInputRecord;
using quarrow::driver::MouseInputRecord;

// The stroke codec's decoding, its refusals answered as control errors.
template <typename Stroke>
Stroke decode_stroke(const nlohmann::json& value, void (*decode)(const nlohmann::json&, Stroke&)) {
    Stroke stroke{};
    try {
        decode(value, stroke);
    } catch (const quarrow::SdkError& error) {
        throw ControlError(error.code(), error.what());
    }
    return stroke;
}

nlohmann::json add_device(const nlohmann::json& request) {
    driver_double::ListedDevice device;
    device.family = read_u32(request, "family");
    if (device.family != 1 && device.family != 2) {
        throw ControlError(87, "Member family must be 1 (keyboard) or 2 (mouse)");
    }
    device.source_id = read_u32(request, "source_id");
    device.instance_key = read_u32(request, "instance_key");
    if (request.contains("hardware_id")) {
        device.hardware_id = utf8_to_utf16(read_string(request, "hardware_id"));
    }
    driver_double::add_device(device);
    return nlohmann::json::object();
}

nlohmann::json remove_device(const nlohmann::json& request) {
    if (!driver_double::remove_device(read_u32(request, "source_id"), read_u32(request, "instance_key"))) {
        throw ControlError(1168, "The driver lists no such device");
    }
    return nlohmann::json::object();
}

nlohmann::json input(const nlohmann::json& request) {
    const std::uint32_t source_id = read_u32(request, "source_id");
    const bool keyboard = request.contains("keyboard");
    if (keyboard == request.contains("mouse")) {
        throw ControlError(87, "Expected exactly one of the members keyboard and mouse");
    }
    if (keyboard) {
        const KeyboardStroke stroke =
            decode_stroke(request.at("keyboard"), &quarrow::codec::keyboard_stroke_from_json);
        KeyboardInputRecord record{};
        record.source_id = source_id;
        record.make_code = stroke.code;
        record.flags = stroke.state;
        record.extra_information = stroke.information;
        driver_double::produce_keyboard(record);
    } else {
        const MouseStroke stroke =
            decode_stroke(request.at("mouse"), &quarrow::codec::mouse_stroke_from_json);
        MouseInputRecord record{};
        record.source_id = source_id;
        record.flags = stroke.flags;
        record.button_flags = stroke.state;
        record.button_data = static_cast<std::uint16_t>(stroke.rolling);
        record.last_x = stroke.x;
        record.last_y = stroke.y;
        record.extra_information = stroke.information;
        driver_double::produce_mouse(record);
    }
    return nlohmann::json::object();
}

nlohmann::json system_input(const nlohmann::json&) {
    nlohmann::json records = nlohmann::json::array();
    for (const auto& entry : driver_double::take_system_log()) {
        if (entry.family == quarrow::driver::keyboard_family) {
            const KeyboardInputRecord& record = entry.keyboard;
            const KeyboardStroke stroke{record.make_code, record.flags, record.extra_information};
            records.push_back({{"keyboard", quarrow::codec::keyboard_stroke_to_json(stroke)},
                               {"source_id", record.source_id}});
        } else {
            const MouseInputRecord& record = entry.mouse;
            const MouseStroke stroke{
                record.button_flags, record.flags,  static_cast<std::int16_t>(record.button_data),
                record.last_x,       record.last_y, record.extra_information};
            records.push_back(
                {{"mouse", quarrow::codec::mouse_stroke_to_json(stroke)}, {"source_id", record.source_id}});
        }
    }
    return nlohmann::json{{"records", std::move(records)}};
}

nlohmann::json driver_state(const nlohmann::json& request) {
    if (request.contains("installed")) {
        driver_double::set_installed(read_bool(request, "installed", true));
    }
    if (request.contains("revoke")) {
        if (!read_bool(request, "revoke", false)) {
            throw ControlError(87, "Member revoke must be true");
        }
        driver_double::revoke();
    }
    return nlohmann::json::object();
}

void reset_driver() {
    driver_double::reset();
}

} // namespace

void register_driver_actions() {
    add_action("add_device", &add_device);
    add_action("remove_device", &remove_device);
    add_action("input", &input);
    add_action("system_input", &system_input);
    add_action("driver", &driver_state);
    add_reset_hook(&reset_driver);
}

} // namespace sim::control
