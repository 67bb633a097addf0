#pragma once
// The one table of key and button names of the library. Every host package takes its names from here
// (hosts/node/lib/key_names.json is generated from this table by the key_names_json program, and a test
// compares the committed file with it).
//
// A keyboard key is its set-1 scan code and whether it carries the E0 prefix (state bit 0x02 of a
// keyboard stroke): code 0x48 is Numpad8, code 0x48 with E0 is ArrowUp. Names are matched without regard
// to case; each key has one canonical name (the one written back) and may have aliases ("Esc",
// "Return"). A key without a name, or any key, may also be written as "SC" followed by one to three hex
// digits, the scan code plus 0x100 for E0: "SC03A" is CapsLock, "SC148" is ArrowUp.
//
// Mouse inputs have names of their own: the five buttons ("MouseLeft", "MouseRight", "MouseMiddle",
// "MouseBack" for button 4, "MouseForward" for button 5) and the four wheel directions ("WheelUp",
// "WheelDown", "WheelLeft", "WheelRight").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarrow::rules {

// Keyboard stroke state bits.
inline constexpr std::uint16_t key_up_bit = 0x01;       // the key's release (KEY_BREAK)
inline constexpr std::uint16_t key_extended_bit = 0x02; // the E0 prefix (KEY_E0)
inline constexpr std::uint16_t key_e1_bit = 0x04;       // the E1 prefix (KEY_E1)

// A keyboard key: scan code 1..255 and the E0 prefix.
struct Key {
    std::uint8_t code = 0;
    bool extended = false;

    friend bool operator==(const Key&, const Key&) = default;
};

// The slot of a key in a table of 512 entries: code, plus 256 for E0.
inline constexpr std::size_t key_slot_count = 512;
constexpr std::size_t key_slot(Key key) noexcept {
    return static_cast<std::size_t>(key.code) + (key.extended ? 256U : 0U);
}

// One entry of the name table.
struct KeyName {
    std::string_view name;
    Key key;
};

// The canonical names, plain keys first in scan-code order, then the E0 keys in scan-code order.
std::span<const KeyName> key_names() noexcept;
// Other names accepted for keys ("Esc", "Return", "Ctrl", ...), each with the key it names.
std::span<const KeyName> key_aliases() noexcept;

// The key a name or an "SC" text stands for, case ignored; nothing when it names no key.
std::optional<Key> find_key(std::string_view name) noexcept;
// The canonical name of a key, or "SC" and three upper-case hex digits when it has none.
std::string key_text(Key key);

// The mouse's inputs, in the order of their state bits.
enum class MouseInput : std::uint8_t {
    left,        // state 0x0001 down, 0x0002 up
    right,       // 0x0004, 0x0008
    middle,      // 0x0010, 0x0020
    back,        // button 4: 0x0040, 0x0080
    forward,     // button 5: 0x0100, 0x0200
    wheel_up,    // state 0x0400 with rolling > 0
    wheel_down,  // state 0x0400 with rolling < 0
    wheel_right, // state 0x0800 with rolling > 0
    wheel_left,  // state 0x0800 with rolling < 0
};
inline constexpr std::size_t mouse_input_count = 9;
inline constexpr std::uint16_t mouse_wheel_bit = 0x0400;
inline constexpr std::uint16_t mouse_hwheel_bit = 0x0800;
inline constexpr std::int16_t wheel_delta = 120; // one notch of the wheel

constexpr bool is_button(MouseInput input) noexcept {
    return input <= MouseInput::forward;
}
// State bits of a button's press and release.
constexpr std::uint16_t button_down_bit(MouseInput button) noexcept {
    return static_cast<std::uint16_t>(1U << (2U * static_cast<unsigned>(button)));
}
constexpr std::uint16_t button_up_bit(MouseInput button) noexcept {
    return static_cast<std::uint16_t>(2U << (2U * static_cast<unsigned>(button)));
}

struct MouseInputName {
    std::string_view name;
    MouseInput input;
};
std::span<const MouseInputName> mouse_input_names() noexcept;
// Case ignored; nothing when it names no mouse input.
std::optional<MouseInput> find_mouse_input(std::string_view name) noexcept;
std::string_view mouse_input_text(MouseInput input) noexcept;

} // namespace quarrow::rules
