#include "codec/stroke_text.hpp"

#include <charconv>

namespace quarrow::codec {

void append_integer_text(std::string& text, std::int64_t value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, written.ptr);
}

void append_keyboard_stroke_text(std::string& text, const KeyboardStroke& stroke) {
    text += R"({"code":)";
    append_integer_text(text, stroke.code);
    text += R"(,"information":)";
    append_integer_text(text, stroke.information);
    text += R"(,"state":)";
    append_integer_text(text, stroke.state);
    text += '}';
}

void append_mouse_stroke_text(std::string& text, const MouseStroke& stroke) {
    text += R"({"flags":)";
    append_integer_text(text, stroke.flags);
    text += R"(,"information":)";
    append_integer_text(text, stroke.information);
    text += R"(,"rolling":)";
    append_integer_text(text, stroke.rolling);
    text += R"(,"state":)";
    append_integer_text(text, stroke.state);
    text += R"(,"x":)";
    append_integer_text(text, stroke.x);
    text += R"(,"y":)";
    append_integer_text(text, stroke.y);
    text += '}';
}

} // namespace quarrow::codec
