#include "platform/system_message.hpp"

#include <algorithm>

namespace quarrow {

std::string system_message(std::uint32_t code, DWORD language) {
    constexpr DWORD buffer_units = 1024;
    WCHAR buffer[buffer_units] = {};
    const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                       code, language, buffer, buffer_units, nullptr);
    // The count excludes the terminating NUL; a count beyond the buffer would be the system's fault.
    const int length = static_cast<int>(std::min(units, buffer_units - 1));
    if (length == 0) {
        return std::string();
    }
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD, so the text is always UTF-8.
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, buffer, length, text.data(), size, nullptr, nullptr) != size) {
        return std::string();
    }
    return text;
}

} // namespace quarrow
