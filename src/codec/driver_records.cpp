#include "codec/driver_records.hpp"

namespace quarrow::codec {

driver::KeyboardInputRecord keyboard_record(std::uint32_t source_id, const KeyboardStroke& stroke) noexcept {
    driver::KeyboardInputRecord record{};
    record.source_id = source_id;
    record.make_code = stroke.code;
    record.flags = stroke.state;
    record.extra_information = stroke.information;
    return record;
}

driver::MouseInputRecord mouse_record(std::uint32_t source_id, const MouseStroke& stroke) noexcept {
    driver::MouseInputRecord record{};
    record.source_id = source_id;
    record.flags = stroke.flags;
    record.button_flags = stroke.state;
    record.button_data = static_cast<std::uint16_t>(stroke.rolling);
    record.last_x = stroke.x;
    record.last_y = stroke.y;
    record.extra_information = stroke.information;
    return record;
}

KeyboardStroke keyboard_stroke(const driver::KeyboardInputRecord& record) noexcept {
    return KeyboardStroke{record.make_code, record.flags, record.extra_information};
}

MouseStroke mouse_stroke(const driver::MouseInputRecord& record) noexcept {
    return MouseStroke{record.button_flags, record.flags,  static_cast<std::int16_t>(record.button_data),
                       record.last_x,       record.last_y, record.extra_information};
}

} // namespace quarrow::codec
