#include "rules/key_names.hpp"
#include "codec/ascii_text.hpp"

#include <array>
#include <cstdio>

namespace quarrow::rules {
namespace {

constexpr Key plain(unsigned code) {
    return Key{static_cast<std::uint8_t>(code), false};
}
constexpr Key e0(unsigned code) {
    return Key{static_cast<std::uint8_t>(code), true};
}

// The names of the keys of a PC keyboard, by their UI Events "code" names where those exist. The plain
// keys come first in scan-code order, then the E0 keys in scan-code order; the host packages rely on one
// name per key.
constexpr std::array names = {
    KeyName{"Escape", plain(0x01)},
    KeyName{"1", plain(0x02)},
    KeyName{"2", plain(0x03)},
    KeyName{"3", plain(0x04)},
    KeyName{"4", plain(0x05)},
    KeyName{"5", plain(0x06)},
    KeyName{"6", plain(0x07)},
    KeyName{"7", plain(0x08)},
    KeyName{"8", plain(0x09)},
    KeyName{"9", plain(0x0A)},
    KeyName{"0", plain(0x0B)},
    KeyName{"Minus", plain(0x0C)},
    KeyName{"Equal", plain(0x0D)},
    KeyName{"Backspace", plain(0x0E)},
    KeyName{"Tab", plain(0x0F)},
    KeyName{"Q", plain(0x10)},
    KeyName{"W", plain(0x11)},
    KeyName{"E", plain(0x12)},
    KeyName{"R", plain(0x13)},
    KeyName{"T", plain(0x14)},
    KeyName{"Y", plain(0x15)},
    KeyName{"U", plain(0x16)},
    KeyName{"I", plain(0x17)},
    KeyName{"O", plain(0x18)},
    KeyName{"P", plain(0x19)},
    KeyName{"BracketLeft", plain(0x1A)},
    KeyName{"BracketRight", plain(0x1B)},
    KeyName{"Enter", plain(0x1C)},
    KeyName{"ControlLeft", plain(0x1D)},
    KeyName{"A", plain(0x1E)},
    KeyName{"S", plain(0x1F)},
    KeyName{"D", plain(0x20)},
    KeyName{"F", plain(0x21)},
    KeyName{"G", plain(0x22)},
    KeyName{"H", plain(0x23)},
    KeyName{"J", plain(0x24)},
    KeyName{"K", plain(0x25)},
    KeyName{"L", plain(0x26)},
    KeyName{"Semicolon", plain(0x27)},
    KeyName{"Quote", plain(0x28)},
    KeyName{"Backquote", plain(0x29)},
    KeyName{"ShiftLeft", plain(0x2A)},
    KeyName{"Backslash", plain(0x2B)},
    KeyName{"Z", plain(0x2C)},
    KeyName{"X", plain(0x2D)},
    KeyName{"C", plain(0x2E)},
    KeyName{"V", plain(0x2F)},
    KeyName{"B", plain(0x30)},
    KeyName{"N", plain(0x31)},
    KeyName{"M", plain(0x32)},
    KeyName{"Comma", plain(0x33)},
    KeyName{"Period", plain(0x34)},
    KeyName{"Slash", plain(0x35)},
    KeyName{"ShiftRight", plain(0x36)},
    KeyName{"NumpadMultiply", plain(0x37)},
    KeyName{"AltLeft", plain(0x38)},
    KeyName{"Space", plain(0x39)},
    KeyName{"CapsLock", plain(0x3A)},
    KeyName{"F1", plain(0x3B)},
    KeyName{"F2", plain(0x3C)},
    KeyName{"F3", plain(0x3D)},
    KeyName{"F4", plain(0x3E)},
    KeyName{"F5", plain(0x3F)},
    KeyName{"F6", plain(0x40)},
    KeyName{"F7", plain(0x41)},
    KeyName{"F8", plain(0x42)},
    KeyName{"F9", plain(0x43)},
    KeyName{"F10", plain(0x44)},
    KeyName{"NumLock", plain(0x45)},
    KeyName{"ScrollLock", plain(0x46)},
    KeyName{"Numpad7", plain(0x47)},
    KeyName{"Numpad8", plain(0x48)},
    KeyName{"Numpad9", plain(0x49)},
    KeyName{"NumpadSubtract", plain(0x4A)},
    KeyName{"Numpad4", plain(0x4B)},
    KeyName{"Numpad5", plain(0x4C)},
    KeyName{"Numpad6", plain(0x4D)},
    KeyName{"NumpadAdd", plain(0x4E)},
    KeyName{"Numpad1", plain(0x4F)},
    KeyName{"Numpad2", plain(0x50)},
    KeyName{"Numpad3", plain(0x51)},
    KeyName{"Numpad0", plain(0x52)},
    KeyName{"NumpadDecimal", plain(0x53)},
    KeyName{"IntlBackslash", plain(0x56)},
    KeyName{"F11", plain(0x57)},
    KeyName{"F12", plain(0x58)},
    KeyName{"NumpadEqual", plain(0x59)},
    KeyName{"F13", plain(0x64)},
    KeyName{"F14", plain(0x65)},
    KeyName{"F15", plain(0x66)},
    KeyName{"F16", plain(0x67)},
    KeyName{"F17", plain(0x68)},
    KeyName{"F18", plain(0x69)},
    KeyName{"F19", plain(0x6A)},
    KeyName{"F20", plain(0x6B)},
    KeyName{"F21", plain(0x6C)},
    KeyName{"F22", plain(0x6D)},
    KeyName{"F23", plain(0x6E)},
    KeyName{"KanaMode", plain(0x70)},
    KeyName{"IntlRo", plain(0x73)},
    KeyName{"F24", plain(0x76)},
    KeyName{"Convert", plain(0x79)},
    KeyName{"NonConvert", plain(0x7B)},
    KeyName{"IntlYen", plain(0x7D)},
    KeyName{"NumpadComma", plain(0x7E)},
    KeyName{"MediaTrackPrevious", e0(0x10)},
    KeyName{"MediaTrackNext", e0(0x19)},
    KeyName{"NumpadEnter", e0(0x1C)},
    KeyName{"ControlRight", e0(0x1D)},
    KeyName{"AudioVolumeMute", e0(0x20)},
    KeyName{"LaunchApp2", e0(0x21)},
    KeyName{"MediaPlayPause", e0(0x22)},
    KeyName{"MediaStop", e0(0x24)},
    KeyName{"AudioVolumeDown", e0(0x2E)},
    KeyName{"AudioVolumeUp", e0(0x30)},
    KeyName{"BrowserHome", e0(0x32)},
    KeyName{"NumpadDivide", e0(0x35)},
    KeyName{"PrintScreen", e0(0x37)},
    KeyName{"AltRight", e0(0x38)},
    KeyName{"Home", e0(0x47)},
    KeyName{"ArrowUp", e0(0x48)},
    KeyName{"PageUp", e0(0x49)},
    KeyName{"ArrowLeft", e0(0x4B)},
    KeyName{"ArrowRight", e0(0x4D)},
    KeyName{"End", e0(0x4F)},
    KeyName{"ArrowDown", e0(0x50)},
    KeyName{"PageDown", e0(0x51)},
    KeyName{"Insert", e0(0x52)},
    KeyName{"Delete", e0(0x53)},
    KeyName{"MetaLeft", e0(0x5B)},
    KeyName{"MetaRight", e0(0x5C)},
    KeyName{"ContextMenu", e0(0x5D)},
    KeyName{"Power", e0(0x5E)},
    KeyName{"Sleep", e0(0x5F)},
    KeyName{"WakeUp", e0(0x63)},
    KeyName{"BrowserSearch", e0(0x65)},
    KeyName{"BrowserFavorites", e0(0x66)},
    KeyName{"BrowserRefresh", e0(0x67)},
    KeyName{"BrowserStop", e0(0x68)},
    KeyName{"BrowserForward", e0(0x69)},
    KeyName{"BrowserBack", e0(0x6A)},
    KeyName{"LaunchApp1", e0(0x6B)},
    KeyName{"LaunchMail", e0(0x6C)},
    KeyName{"MediaSelect", e0(0x6D)},
};

// Short names users write, each for the left-hand key where there are two.
constexpr std::array aliases = {
    KeyName{"Esc", plain(0x01)},     KeyName{"Return", plain(0x1C)}, KeyName{"Ctrl", plain(0x1D)},
    KeyName{"Control", plain(0x1D)}, KeyName{"Shift", plain(0x2A)},  KeyName{"Alt", plain(0x38)},
    KeyName{"AltGr", e0(0x38)},      KeyName{"Win", e0(0x5B)},       KeyName{"Meta", e0(0x5B)},
    KeyName{"Del", e0(0x53)},        KeyName{"Ins", e0(0x52)},       KeyName{"Up", e0(0x48)},
    KeyName{"Down", e0(0x50)},       KeyName{"Left", e0(0x4B)},      KeyName{"Right", e0(0x4D)},
    KeyName{"PgUp", e0(0x49)},       KeyName{"PgDn", e0(0x51)},      KeyName{"Apps", e0(0x5D)},
};

constexpr std::array mouse_names = {
    MouseInputName{"MouseLeft", MouseInput::left},
    MouseInputName{"MouseRight", MouseInput::right},
    MouseInputName{"MouseMiddle", MouseInput::middle},
    MouseInputName{"MouseBack", MouseInput::back},
    MouseInputName{"MouseForward", MouseInput::forward},
    MouseInputName{"WheelUp", MouseInput::wheel_up},
    MouseInputName{"WheelDown", MouseInput::wheel_down},
    MouseInputName{"WheelRight", MouseInput::wheel_right},
    MouseInputName{"WheelLeft", MouseInput::wheel_left},
};

using codec::ascii_lower;
using codec::hex_digit_value;

// "SC" and 1..3 hex digits: the scan code, plus 0x100 for E0; codes 1..255 only.
std::optional<Key> scan_code_key(std::string_view name) noexcept {
    if (name.size() < 3 || name.size() > 5 || ascii_lower(name[0]) != 's' || ascii_lower(name[1]) != 'c') {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : name.substr(2)) {
        const int digit = hex_digit_value(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    const unsigned code = value & 0xFFU;
    if (value > 0x1FF || code == 0) {
        return std::nullopt;
    }
    return Key{static_cast<std::uint8_t>(code), value > 0xFF};
}

} // namespace

std::span<const KeyName> key_names() noexcept {
    return names;
}

std::span<const KeyName> key_aliases() noexcept {
    return aliases;
}

std::optional<Key> find_key(std::string_view name) noexcept {
    for (const KeyName& entry : names) {
        if (codec::same_ignoring_case(entry.name, name)) {
            return entry.key;
        }
    }
    for (const KeyName& entry : aliases) {
        if (codec::same_ignoring_case(entry.name, name)) {
            return entry.key;
        }
    }
    return scan_code_key(name);
}

std::string key_text(Key key) {
    for (const KeyName& entry : names) {
        if (entry.key == key) {
            return std::string(entry.name);
        }
    }
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "SC%03X", static_cast<unsigned>(key_slot(key)));
    return std::string(text.data());
}

std::span<const MouseInputName> mouse_input_names() noexcept {
    return mouse_names;
}

std::optional<MouseInput> find_mouse_input(std::string_view name) noexcept {
    for (const MouseInputName& entry : mouse_names) {
        if (codec::same_ignoring_case(entry.name, name)) {
            return entry.input;
        }
    }
    return std::nullopt;
}

std::string_view mouse_input_text(MouseInput input) noexcept {
    for (const MouseInputName& entry : mouse_names) {
        if (entry.input == input) {
            return entry.name;
        }
    }
    return {};
}

} // namespace quarrow::rules
