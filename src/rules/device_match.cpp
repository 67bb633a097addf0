#include "rules/device_match.hpp"

#include "codec/ascii_text.hpp"
#include "codec/device_numbers.hpp"
#include "rules/document_model.hpp"
#include "rules/text_pattern.hpp"

namespace quarrow::rules {
namespace {

using codec::ascii_lower;
using codec::hex_digit_value;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// The value of a part "<prefix><digits hex digits>", exactly that long; nothing otherwise.
std::optional<std::uint16_t> field_of(std::string_view part, std::string_view prefix,
                                      std::size_t digits) noexcept {
    if (part.size() != prefix.size() + digits || !starts_with_ignoring_case(part, prefix)) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : part.substr(prefix.size())) {
        const int digit = hex_digit_value(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

// The parts stand between the separators '\' and '&': "HID\VID_046D&PID_C52B&MI_01&Col02".
HardwareIdFields parse_hardware_id(std::string_view hardware_id) noexcept {
    HardwareIdFields fields;
    std::size_t start = 0;
    while (start <= hardware_id.size()) {
        const std::size_t end = hardware_id.find_first_of("\\&", start);
        const std::string_view part =
            hardware_id.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!fields.vid) {
            fields.vid = field_of(part, "VID_", 4);
        }
        if (!fields.pid) {
            fields.pid = field_of(part, "PID_", 4);
        }
        if (!fields.rev) {
            fields.rev = field_of(part, "REV_", 4);
        }
        if (!fields.mi) {
            if (const auto mi = field_of(part, "MI_", 2)) {
                fields.mi = static_cast<std::uint8_t>(*mi);
            }
        }
        if (!fields.col) {
            if (const auto col = field_of(part, "Col", 2)) {
                fields.col = static_cast<std::uint8_t>(*col);
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return fields;
}

bool section_matches(const Section& section, const DeviceDescription& device) noexcept {
    const Match& match = section.match;
    const bool keyboard = codec::is_keyboard_device(device.device);
    if (match.device && *match.device != device.device) {
        return false;
    }
    if (match.keyboard && *match.keyboard != keyboard) {
        return false;
    }
    if (match.vid || match.pid || match.rev || match.mi || match.col) {
        const HardwareIdFields fields = parse_hardware_id(device.hardware_id);
        const auto differs = [](const auto& wanted, const auto& found) { return wanted && wanted != found; };
        if (differs(match.vid, fields.vid) || differs(match.pid, fields.pid) ||
            differs(match.rev, fields.rev) || differs(match.mi, fields.mi) ||
            differs(match.col, fields.col)) {
            return false;
        }
    }
    return !match.hardware_id || pattern_matches(*match.hardware_id, device.hardware_id);
}

std::optional<std::size_t> matching_section(const Document& document,
                                            const DeviceDescription& device) noexcept {
    if (device.device < 1 || device.device > 20) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < document.sections.size(); ++i) {
        if (section_matches(document.sections[i], device)) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace quarrow::rules
