#include "codec/stroke_json.hpp"

#include "codec/wire_integers.hpp"

#include <string>
#include <utility>

namespace quarrow::codec {
namespace {

Failure not_an_object() {
    return invalid_parameter("Wire struct must be object");
}

Failure unknown_field(const std::string& key) {
    return invalid_parameter("Unknown wire field: " + key);
}

// Stores the field when it was read; the refusal otherwise.
template <typename Field> Result<void> store(Result<Field> read, Field& field) {
    if (read.failed()) {
        return std::move(read.failure());
    }
    field = read.value();
    return {};
}

} // namespace

// Members are visited in the object's own order (ascending keys), so the first failing member in that
// order decides the error, whatever order the request text used.
Result<void> keyboard_stroke_from_json(const nlohmann::json& value, KeyboardStroke& stroke) {
    if (!value.is_object()) {
        return not_an_object();
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        Result<void> stored;
        if (key == "code") {
            stored = store(read_wire_u16(*member), stroke.code);
        } else if (key == "information") {
            stored = store(read_wire_u32(*member), stroke.information);
        } else if (key == "state") {
            stored = store(read_wire_u16(*member), stroke.state);
        } else {
            stored = unknown_field(key);
        }
        if (stored.failed()) {
            return stored;
        }
    }
    return {};
}

Result<void> mouse_stroke_from_json(const nlohmann::json& value, MouseStroke& stroke) {
    if (!value.is_object()) {
        return not_an_object();
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        Result<void> stored;
        if (key == "flags") {
            stored = store(read_wire_u16(*member), stroke.flags);
        } else if (key == "information") {
            stored = store(read_wire_u32(*member), stroke.information);
        } else if (key == "rolling") {
            stored = store(read_wire_i16(*member), stroke.rolling);
        } else if (key == "state") {
            stored = store(read_wire_u16(*member), stroke.state);
        } else if (key == "x") {
            stored = store(read_wire_i32(*member), stroke.x);
        } else if (key == "y") {
            stored = store(read_wire_i32(*member), stroke.y);
        } else {
            stored = unknown_field(key);
        }
        if (stored.failed()) {
            return stored;
        }
    }
    return {};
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
