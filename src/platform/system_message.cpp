#include "platform/system_message.hpp"

#include "platform/utf16_to_utf8.hpp"

#include <algorithm>

namespace quarrow {

std::string system_message(std::uint32_t code, DWORD language) {
    constexpr DWORD buffer_units = 1024;
    WCHAR buffer[buffer_units] = {};
    const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                       code, language, buffer, buffer_units, nullptr);
    // The count excludes the terminating NUL; a count beyond the buffer would be the system's fault.
    const DWORD length = std::min(units, buffer_units - 1);
    // An unpaired surrogate becomes U+FFFD, so the text is always UTF-8. A message that the system does
    // not have converts to nothing without a call, so that the system's last error stays its reason.
    return utf16_to_utf8(wide_view(buffer, length), UnpairedSurrogates::replaced).value_or(std::string());
}

} // namespace quarrow
