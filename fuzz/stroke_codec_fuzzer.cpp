// The stroke codec against its rules, written out a second time here: any JSON text is decoded as a
// keyboard and as a mouse stroke and as each fixed-width integer, and the outcome (the fields stored, or
// the refusal's message) must be the rules' outcome. Any record encodes to exactly its keys with the
// right integer kinds and decodes back to itself.

#include "support/harness.hpp"

#include "codec/stroke_json.hpp"
#include "codec/wire_integers.hpp"
#include "errors/result.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

using namespace quarrow::fuzz;
using nlohmann::json;
using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;

// Field by field: the records have padding, which no rule speaks of.
bool same(const KeyboardStroke& a, const KeyboardStroke& b) {
    return a.code == b.code && a.state == b.state && a.information == b.information;
}

bool same(const MouseStroke& a, const MouseStroke& b) {
    return a.state == b.state && a.flags == b.flags && a.rolling == b.rolling && a.x == b.x && a.y == b.y &&
           a.information == b.information;
}

struct Width {
    bool is_signed;
    std::int64_t low;
    std::uint64_t high;
};

constexpr Width u16{false, 0, 65535};
constexpr Width u32{false, 0, 4294967295u};
constexpr Width i16{true, -32768, 32767};
constexpr Width i32{true, -2147483648LL, 2147483647};

// What reading `value` into a field of `width` gives: the value, or the refusal's message.
struct Reading {
    std::int64_t value = 0;
    std::string refusal;
};

Reading rule_read(const json& value, const Width& width) {
    if (!value.is_number_integer()) {
        return {0, "Wire field must be integer"};
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > width.high) {
            return {0, width.is_signed ? "Unsigned input exceeds signed wire field range"
                                       : "Unsigned wire field out of range"};
        }
        return {static_cast<std::int64_t>(number), ""};
    }
    const auto number = value.get<std::int64_t>();
    if (!width.is_signed && number < 0) {
        return {0, "Negative unsigned wire field"};
    }
    if (number < width.low || (number >= 0 && static_cast<std::uint64_t>(number) > width.high)) {
        return {0, width.is_signed ? "Signed wire field out of range" : "Unsigned wire field out of range"};
    }
    return {number, ""};
}

template <typename Reader> Reading library_read(Reader reader, const json& value) {
    const auto read = reader(value);
    if (read.failed()) {
        require(read.failure().code == 87, "a codec refusal with a code other than 87");
        return {0, read.failure().text};
    }
    return {static_cast<std::int64_t>(read.value()), ""};
}

void compare_reading(const Reading& rule, const Reading& library, const char* reader, const json& value) {
    if (rule.refusal != library.refusal || (rule.refusal.empty() && rule.value != library.value)) {
        fail(std::string(reader) + " of " + value.dump() + ": the library gives " +
             (library.refusal.empty() ? std::to_string(library.value) : library.refusal) + ", the rules " +
             (rule.refusal.empty() ? std::to_string(rule.value) : rule.refusal));
    }
}

void check_readers(const json& value) {
    compare_reading(rule_read(value, u16), library_read(&quarrow::codec::read_wire_u16, value),
                    "read_wire_u16", value);
    compare_reading(rule_read(value, u32), library_read(&quarrow::codec::read_wire_u32, value),
                    "read_wire_u32", value);
    compare_reading(rule_read(value, i16), library_read(&quarrow::codec::read_wire_i16, value),
                    "read_wire_i16", value);
    compare_reading(rule_read(value, i32), library_read(&quarrow::codec::read_wire_i32, value),
                    "read_wire_i32", value);
}

// A field of a record: its key, its width and where the rules store it.
template <typename Stroke> struct Field {
    const char* key;
    Width width;
    void (*store)(Stroke&, std::int64_t);
};

const Field<KeyboardStroke> keyboard_fields[] = {
    {"code", u16, [](KeyboardStroke& s, std::int64_t v) { s.code = static_cast<std::uint16_t>(v); }},
    {"information", u32,
     [](KeyboardStroke& s, std::int64_t v) { s.information = static_cast<std::uint32_t>(v); }},
    {"state", u16, [](KeyboardStroke& s, std::int64_t v) { s.state = static_cast<std::uint16_t>(v); }},
};

const Field<MouseStroke> mouse_fields[] = {
    {"flags", u16, [](MouseStroke& s, std::int64_t v) { s.flags = static_cast<std::uint16_t>(v); }},
    {"information", u32,
     [](MouseStroke& s, std::int64_t v) { s.information = static_cast<std::uint32_t>(v); }},
    {"rolling", i16, [](MouseStroke& s, std::int64_t v) { s.rolling = static_cast<std::int16_t>(v); }},
    {"state", u16, [](MouseStroke& s, std::int64_t v) { s.state = static_cast<std::uint16_t>(v); }},
    {"x", i32, [](MouseStroke& s, std::int64_t v) { s.x = static_cast<std::int32_t>(v); }},
    {"y", i32, [](MouseStroke& s, std::int64_t v) { s.y = static_cast<std::int32_t>(v); }},
};

// Decoding by the rules: members in the object's order, the first refusal ends it, fields stored before
// it stay stored.
template <typename Stroke, std::size_t N>
std::string rule_decode(const json& value, const Field<Stroke> (&fields)[N], Stroke& stroke) {
    if (!value.is_object()) {
        return "Wire struct must be object";
    }
    for (const auto& [key, member] : value.items()) {
        const Field<Stroke>* field = nullptr;
        for (const Field<Stroke>& candidate : fields) {
            if (key == candidate.key) {
                field = &candidate;
            }
        }
        if (field == nullptr) {
            return "Unknown wire field: " + key;
        }
        const Reading reading = rule_read(member, field->width);
        if (!reading.refusal.empty()) {
            return reading.refusal;
        }
        field->store(stroke, reading.value);
    }
    return "";
}

template <typename Stroke, std::size_t N>
void check_decoding(const json& value, const Field<Stroke> (&fields)[N],
                    quarrow::Result<void> (*decode)(const json&, Stroke&), const char* name) {
    // Both start from the same non-zero record, so that a field the decoding must leave alone shows.
    Stroke expected;
    std::memset(&expected, 0xA5, sizeof expected);
    Stroke actual = expected;
    const std::string rule_refusal = rule_decode(value, fields, expected);
    std::string refusal;
    if (const quarrow::Result<void> decoded = decode(value, actual); decoded.failed()) {
        require(decoded.failure().code == 87, "a codec refusal with a code other than 87");
        refusal = decoded.failure().text;
    }
    if (refusal != rule_refusal || !same(expected, actual)) {
        fail(std::string(name) + " of " + value.dump() + ": the library refuses with \"" + refusal +
             "\", the rules with \"" + rule_refusal + "\", or the fields stored differ");
    }
}

// Encoding writes exactly the record's keys, unsigned fields as unsigned and signed ones as signed
// integers, and decoding the text again gives the record back.
template <typename Stroke, std::size_t N>
void check_round_trip(const Stroke& stroke, const Field<Stroke> (&fields)[N], json (*encode)(const Stroke&),
                      quarrow::Result<void> (*decode)(const json&, Stroke&)) {
    const json encoded = encode(stroke);
    require(encoded.is_object() && encoded.size() == N, "an encoded stroke without exactly its keys");
    for (const Field<Stroke>& field : fields) {
        const auto member = encoded.find(field.key);
        require(member != encoded.end(), "an encoded stroke lacks a key");
        require(field.width.is_signed ? member->is_number_integer() && !member->is_number_unsigned()
                                      : member->is_number_unsigned(),
                "an encoded field of the wrong integer kind");
    }
    Stroke decoded;
    std::memset(&decoded, 0x5A, sizeof decoded);
    require(!decode(json::parse(encoded.dump()), decoded).failed(), "an encoded stroke is refused");
    require(same(decoded, stroke), "a stroke does not decode back to itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof(MouseStroke)) {
        MouseStroke mouse{};
        KeyboardStroke keyboard{};
        std::memcpy(&mouse.state, data, 2);
        std::memcpy(&mouse.flags, data + 2, 2);
        std::memcpy(&mouse.rolling, data + 4, 2);
        std::memcpy(&mouse.x, data + 6, 4);
        std::memcpy(&mouse.y, data + 10, 4);
        std::memcpy(&mouse.information, data + 14, 4);
        std::memcpy(&keyboard.code, data, 2);
        std::memcpy(&keyboard.state, data + 2, 2);
        std::memcpy(&keyboard.information, data + 4, 4);
        check_round_trip(mouse, mouse_fields, &quarrow::codec::mouse_stroke_to_json,
                         &quarrow::codec::mouse_stroke_from_json);
        check_round_trip(keyboard, keyboard_fields, &quarrow::codec::keyboard_stroke_to_json,
                         &quarrow::codec::keyboard_stroke_from_json);
    }

    const json value = json::parse(data, data + size, nullptr, false, false);
    if (value.is_discarded()) {
        return 0;
    }
    check_decoding(value, keyboard_fields, &quarrow::codec::keyboard_stroke_from_json,
                   "keyboard_stroke_from_json");
    check_decoding(value, mouse_fields, &quarrow::codec::mouse_stroke_from_json, "mouse_stroke_from_json");
    check_readers(value);
    if (value.is_object() || value.is_array()) {
        for (const json& member : value) {
            check_readers(member);
        }
    }
    return 0;
}
