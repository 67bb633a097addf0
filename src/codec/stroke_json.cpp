#include "codec/stroke_json.hpp"

#include "codec/sdk_error.hpp"
#include "codec/wire_integers.hpp"

#include <string>

namespace quarrow::codec {
namespace {

void require_object(const nlohmann::json& value) {
    if (!value.is_object()) {
        throw SdkError(sdk_code::invalid_parameter, "Wire struct must be object");
    }
}

[[noreturn]] void unknown_field(const std::string& key) {
    throw SdkError(sdk_code::invalid_parameter, "Unknown wire field: " + key);
}

} // namespace

// Members are visited in the object's own order (ascending keys), so the first failing member in that
// order decides the error, whatever order the request text used.
void keyboard_stroke_from_json(const nlohmann::json& value, KeyboardStroke& stroke) {
    require_object(value);
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        if (key == "code") {
            stroke.code = read_wire_u16(*member);
        } else if (key == "information") {
            stroke.information = read_wire_u32(*member);
        } else if (key == "state") {
            stroke.state = read_wire_u16(*member);
        } else {
            unknown_field(key);
        }
    }
}

void mouse_stroke_from_json(const nlohmann::json& value, MouseStroke& stroke) {
    require_object(value);
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        if (key == "flags") {
            stroke.flags = read_wire_u16(*member);
        } else if (key == "information") {
            stroke.information = read_wire_u32(*member);
        } else if (key == "rolling") {
            stroke.rolling = read_wire_i16(*member);
        } else if (key == "state") {
            stroke.state = read_wire_u16(*member);
        } else if (key == "x") {
            stroke.x = read_wire_i32(*member);
        } else if (key == "y") {
            stroke.y = read_wire_i32(*member);
        } else {
            unknown_field(key);
        }
    }
}

nlohmann::json keyboard_stroke_to_json(const KeyboardStroke& stroke) {
    nlohmann::json object(nlohmann::json::value_t::object);
    object["code"] = static_cast<nlohmann::json::number_unsigned_t>(stroke.code);
    object["information"] = static_cast<nlohmann::json::number_unsigned_t>(stroke.information);
    object["state"] = static_cast<nlohmann::json::number_unsigned_t>(stroke.state);
    return object;
}

nlohmann::json mouse_stroke_to_json(const MouseStroke& stroke) {
    nlohmann::json object(nlohmann::json::value_t::object);
    object["flags"] = static_cast<nlohmann::json::number_unsigned_t>(stroke.flags);
    object["information"] = static_cast<nlohmann::json::number_unsigned_t>(stroke.information);
    object["rolling"] = static_cast<nlohmann::json::number_integer_t>(stroke.rolling);
    object["state"] = static_cast<nlohmann::json::number_unsigned_t>(stroke.state);
    object["x"] = static_cast<nlohmann::json::number_integer_t>(stroke.x);
    object["y"] = static_cast<nlohmann::json::number_integer_t>(stroke.y);
    return object;
}

} // namespace quarrow::codec
