#include "capture/stroke_filter.hpp"

#include "capture/device_numbers.hpp"

namespace quarrow::capture {
namespace {

constexpr std::uint16_t movement_filter = 0x1000;
constexpr std::uint16_t absolute_position_flag = 0x0001;

} // namespace

bool filter_matches(std::uint16_t filter, std::int32_t device, const QueuedStroke& stroke) noexcept {
    if (filter == 0) {
        return false;
    }
    if (device >= first_keyboard_device && device <= last_keyboard_device) {
        const std::uint32_t state = stroke.keyboard.state;
        const bool key_up = (state & 0x1u) != 0;
        // State bit k (k >= 1) is selected by filter bit k + 1.
        const std::uint32_t further = (state & 0xFFFEu) << 1;
        return ((filter & 0x0001u) != 0 && !key_up) || ((filter & 0x0002u) != 0 && key_up) ||
               (further & filter) != 0;
    }
    const codec::MouseStroke& mouse = stroke.mouse;
    if ((filter & mouse.state) != 0) {
        return true;
    }
    const bool moves = mouse.x != 0 || mouse.y != 0 || (mouse.flags & absolute_position_flag) != 0;
    return (filter & movement_filter) != 0 && moves;
}

} // namespace quarrow::capture
