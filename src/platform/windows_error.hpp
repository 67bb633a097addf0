#pragma once
// Windows failures as exceptions: std::system_error with a Windows error code, in a category of our own
// that describes a code with the system's message in the user's language, as UTF-8.

#include <cstdint>
#include <system_error>

namespace quarrow {

// The category whose codes are Windows error codes on this platform.
const std::error_category& windows_category() noexcept;

// Raises a Windows failure: what() is the message, ": " and the category's description of the code.
[[noreturn]] void raise_windows_error(const char* message, std::uint32_t code);

// The Windows code a system_error carries, read back as the unsigned 32-bit value it was raised with.
inline std::uint32_t windows_code(const std::system_error& error) noexcept {
    return static_cast<std::uint32_t>(error.code().value());
}

} // namespace quarrow
