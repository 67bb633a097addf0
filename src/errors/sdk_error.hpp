#pragma once
// The failure of a JSON request: a message for the host and the Windows error code that goes with it.
// The envelope turns it into {"code":N,"message":"...","ok":false}.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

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

// The failure of a request carried as a value, on the paths that answer without raising: a host may
// call on a stack of its own (koffi's synchronous calls do), where under Wine a raised exception meets
// the thread's outermost handler before the frame that would catch it.
struct Refusal {
    std::uint32_t code;
    std::string message;
};

// A value, or the refusal that stands in its place.
template <typename Value> class Checked {
public:
    Checked(Value value) : value_(std::move(value)) {}
    Checked(Refusal refusal) : refusal_(std::move(refusal)) {}

    bool refused() const noexcept { return refusal_.has_value(); }
    const Value& value() const noexcept { return value_; }
    Value& value() noexcept { return value_; }
    // Only when refused().
    Refusal& refusal() noexcept { return *refusal_; }

    // The value, or SdkError with the refusal's code and message: for callers that raise.
    Value or_raise() && {
        if (refusal_) {
            throw SdkError(refusal_->code, refusal_->message);
        }
        return std::move(value_);
    }

private:
    Value value_{};
    std::optional<Refusal> refusal_;
};

inline Refusal invalid_parameter(std::string message) {
    return Refusal{sdk_code::invalid_parameter, std::move(message)};
}

} // namespace quarrow
