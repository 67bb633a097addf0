#include "platform/errors.hpp"

#include "platform/win32.hpp"

#include <string>

namespace quarrow {

#if defined(_WIN32)

const std::error_category& windows_category() noexcept {
    return std::system_category();
}

#else

namespace {

// Describes a code as the standard system category does on Windows: the system's message with trailing
// NUL, tab, line feed, carriage return and space removed, or "unknown error".
class SimulatedSystemCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "system"; }

    std::string message(int condition) const override {
        char buffer[1024] = {};
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(condition), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                           sizeof buffer, nullptr);
        if (length == 0) {
            return "unknown error";
        }
        std::string text(buffer, length);
        const auto end = text.find_last_not_of(std::string("\0\t\n\r ", 5));
        text.erase(end == std::string::npos ? 0 : end + 1);
        return text;
    }
};

} // namespace

const std::error_category& windows_category() noexcept {
    static const SimulatedSystemCategory category;
    return category;
}

#endif

void raise_windows_error(const char* message, std::uint32_t code) {
    throw std::system_error(static_cast<int>(code), windows_category(), message);
}

} // namespace quarrow
