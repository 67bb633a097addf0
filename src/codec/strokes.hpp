#pragma once
// The native stroke records of the capture layer's queues, receive and send.

#include <cstdint>

namespace quarrow::codec {

struct KeyboardStroke {
    std::uint16_t code;
    std::uint16_t state;
    std::uint32_t information;

    friend bool operator==(const KeyboardStroke&, const KeyboardStroke&) = default;
};

struct MouseStroke {
    std::uint16_t state;
    std::uint16_t flags;
    std::int16_t rolling;
    std::int32_t x;
    std::int32_t y;
    std::uint32_t information;

    friend bool operator==(const MouseStroke&, const MouseStroke&) = default;
};

// A buffer sized for MouseStroke records also holds as many KeyboardStroke records.
static_assert(sizeof(MouseStroke) >= sizeof(KeyboardStroke));

} // namespace quarrow::codec
