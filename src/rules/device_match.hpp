#pragma once
// Which section of a rules document applies to a device.
//
// A device is described by its number (1..10 keyboards, 11..20 mice: the number the library keeps for a
// device across replugs within a session) and its hardware ID as UTF-8 text, for example
// "HID\VID_046D&PID_C52B&REV_1200&MI_01&Col02". The sections are tried in document order and the first
// whose every condition holds applies (first match, not most specific); a device that no section
// matches has no rules and goes through untouched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrow::rules {

class Document;
struct Section;

struct DeviceDescription {
    std::int32_t device = 0;
    std::string hardware_id; // UTF-8; may be empty
};

// The fields of a hardware ID, each read from its "VID_", "PID_", "REV_", "MI_" and "Col" part (hex digits,
// case ignored). A field the ID does not carry is absent.
struct HardwareIdFields {
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::uint16_t> rev;
    std::optional<std::uint8_t> mi;
    std::optional<std::uint8_t> col;
};
HardwareIdFields parse_hardware_id(std::string_view hardware_id) noexcept;

// Whether every condition of the section's match holds for the device.
bool section_matches(const Section& section, const DeviceDescription& device) noexcept;

// The index of the section that applies to the device, or nothing.
std::optional<std::size_t> matching_section(const Document& document,
                                            const DeviceDescription& device) noexcept;

} // namespace quarrow::rules
