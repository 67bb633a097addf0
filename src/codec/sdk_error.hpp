#pragma once
// The failure of a JSON request: a message for the host and the Windows error code that goes with it.
// The envelope turns it into {"code":N,"message":"...","ok":false}.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quarrow {

// The Windows error codes that the bridge and the codec fail with, by their Windows names.
namespace sdk_code {
inline constexpr std::uint32_t invalid_handle = 6;        // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t not_enough_memory = 8;     // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::uint32_t gen_failure = 31;          // ERROR_GEN_FAILURE
inline constexpr std::uint32_t not_supported = 50;        // ERROR_NOT_SUPPORTED
inline constexpr std::uint32_t invalid_parameter = 87;    // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t open_failed = 110;         // ERROR_OPEN_FAILED
inline constexpr std::uint32_t busy = 170;                // ERROR_BUSY
inline constexpr std::uint32_t arithmetic_overflow = 534; // ERROR_ARITHMETIC_OVERFLOW
} // namespace sdk_code

class SdkError : public std::runtime_error {
public:
    SdkError(std::uint32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    SdkError(std::uint32_t code, const char* message) : std::runtime_error(message), code_(code) {}

    std::uint32_t code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

} // namespace quarrow
