#include "platform/utf16_to_utf8.hpp"

#include <climits>

namespace quarrow {

std::optional<std::string> utf16_to_utf8(wide_view text, UnpairedSurrogates unpaired) {
    if (text.empty()) {
        return std::string();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const DWORD flags = unpaired == UnpairedSurrogates::refused ? WC_ERR_INVALID_CHARS : 0;
    const int units = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (size < 1) {
        return std::nullopt;
    }
    std::string converted(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, flags, text.data(), units, converted.data(), size, nullptr, nullptr) !=
        size) {
        return std::nullopt;
    }
    return converted;
}

} // namespace quarrow
