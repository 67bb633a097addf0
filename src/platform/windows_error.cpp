#include "platform/windows_error.hpp"

#include "platform/system_message.hpp"
#include "platform/win32.hpp"

#include <string>

namespace quarrow {

namespace {

// Describes a Windows code with the system's message in the user's language, as UTF-8, with trailing
// NUL, tab, line feed, carriage return and space removed, or "unknown error". The standard library's
// system category is not used for this on Windows (mingw-w64's cuts the final period, says "Unknown
// error code" and gives the text in the ANSI code page) nor elsewhere (it describes errno values there).
class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "system"; }

    std::string message(int condition) const override {
        std::string text =
            system_message(static_cast<std::uint32_t>(condition), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
        const auto end = text.find_last_not_of(std::string("\0\t\n\r ", 5));
        if (end == std::string::npos) {
            return "unknown error";
        }
        text.erase(end + 1);
        return text;
    }
};

} // namespace

const std::error_category& windows_category() noexcept {
    static const WindowsCategory category;
    return category;
}

void raise_windows_error(const char* message, std::uint32_t code) {
    throw std::system_error(static_cast<int>(code), windows_category(), message);
}

} // namespace quarrow
