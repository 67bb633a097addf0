#include "codec/stroke_json.hpp"

#include "codec/wire_integers.hpp"

#include <string>
#include <utility>

namespace quarrow::codec {
namespace {

Refusal not_an_object() {
    return invalid_parameter("Wire struct must be object");
}

Refusal unknown_field(const std::string& key) {
    return invalid_parameter("Unknown wire field: " + key);
}

// Stores the field when it was read; the refusal otherwise.
template <typename Field> std::optional<Refusal> store(Checked<Field> read, Field& field) {
    if (read.refused()) {
        return std::move(read.refusal());
    }
    field = read.value();
    return std::nullopt;
}

void raise(std::optional<Refusal> refusal) {
    if (refusal) {
        throw SdkError(refusal->code, refusal->message);
    }
}

} // namespace

// Members are visited in the object's own order (ascending keys), so the first failing member in that
// order decides the error, whatever order the request text used.
std::optional<Refusal> checked_keyboard_stroke_from_json(const nlohmann::json& value,
                                                         KeyboardStroke& stroke) {
    if (!value.is_object()) {
        return not_an_object();
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        std::optional<Refusal> refusal;
        if (key == "code") {
            refusal = store(checked_wire_u16(*member), stroke.code);
        } else if (key == "information") {
            refusal = store(checked_wire_u32(*member), stroke.information);
        } else if (key == "state") {
            refusal = store(checked_wire_u16(*member), stroke.state);
        } else {
            refusal = unknown_field(key);
        }
        if (refusal) {
            return refusal;
        }
    }
    return std::nullopt;
}

std::optional<Refusal> checked_mouse_stroke_from_json(const nlohmann::json& value, MouseStroke& stroke) {
    if (!value.is_object()) {
        return not_an_object();
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        std::optional<Refusal> refusal;
        if (key == "flags") {
            refusal = store(checked_wire_u16(*member), stroke.flags);
        } else if (key == "information") {
            refusal = store(checked_wire_u32(*member), stroke.information);
        } else if (key == "rolling") {
            refusal = store(checked_wire_i16(*member), stroke.rolling);
        } else if (key == "state") {
            refusal = store(checked_wire_u16(*member), stroke.state);
        } else if (key == "x") {
            refusal = store(checked_wire_i32(*member), stroke.x);
        } else if (key == "y") {
            refusal = store(checked_wire_i32(*member), stroke.y);
        } else {
            refusal = unknown_field(key);
        }
        if (refusal) {
            return refusal;
        }
    }
    return std::nullopt;
}

void keyboard_stroke_from_json(const nlohmann::json& value, KeyboardStroke& stroke) {
    raise(checked_keyboard_stroke_from_json(value, stroke));
}

void mouse_stroke_from_json(const nlohmann::json& value, MouseStroke& stroke) {
    raise(checked_mouse_stroke_from_json(value, stroke));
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
