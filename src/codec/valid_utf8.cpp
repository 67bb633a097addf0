#include "codec/valid_utf8.hpp"

namespace quarrow::codec {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

bool in(unsigned char byte, unsigned char low, unsigned char high) noexcept {
    return byte >= low && byte <= high;
}

} // namespace

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {1, 1};
    }
    std::size_t length = 0;
    // The range of the second byte, which excludes overlong forms, surrogates and code points above
    // U+10FFFF; further bytes are 0x80..0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size() || !in(static_cast<unsigned char>(text[at + i]), low, high)) {
            return {0, i};
        }
        low = 0x80;
        high = 0xBF;
    }
    return {length, 1};
}

std::string valid_utf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(text, at);
        if (sequence.length != 0) {
            valid.append(text.substr(at, sequence.length));
            at += sequence.length;
        } else {
            valid.append(replacement);
            at += sequence.subpart;
        }
    }
    return valid;
}

} // namespace quarrow::codec
