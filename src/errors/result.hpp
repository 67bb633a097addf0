#pragma once
// Failures as values: the one result type of the library, and its error codes.
//
// A host may call on a stack of its own (koffi's synchronous calls do), where under Wine a raised C++
// exception meets the thread's outermost handler before the frame that would catch it. So nothing is
// raised on a thread that called an export: a step that can fail answers a Result, and its caller passes
// the Failure up until the capture layer records it as the thread's last error or the envelope answers
// it. Only a lack of memory still raises (std::bad_alloc), and is answered as such.
//
//     Result<DriverHandle> opened = open_driver();
//     if (opened.failed()) {
//         return std::move(opened.failure());
//     }
//     use(opened.value());

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quarrow {

// The Windows error codes that the library itself fails with, by their Windows names.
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

// How a failure is worded when it is recorded as a last error (errors/last_error.hpp).
enum class FailureKind {
    // A failed system call or driver request: `text` is a label, followed by the system's description
    // of `code`.
    windows,
    // Refused by the library itself: a bad argument (code 87) or a request the bridge refuses with a
    // code of its own; `text` stands as it is.
    argument,
    // A lack of memory: code 8, no text of its own.
    out_of_memory,
    // Anything else: code 31, no text of its own.
    other,
};

struct Failure {
    FailureKind kind = FailureKind::other;
    std::uint32_t code = sdk_code::gen_failure;
    std::string text;
};

// A failed system call or driver request, labelled.
inline Failure windows_failure(const char* label, std::uint32_t code) {
    return Failure{FailureKind::windows, code, label};
}

// A bad argument: 87 with the message.
inline Failure invalid_parameter(std::string message) {
    return Failure{FailureKind::argument, sdk_code::invalid_parameter, std::move(message)};
}

// A request refused with a code of the library's choosing and the message that goes with it.
inline Failure refusal(std::uint32_t code, std::string message) {
    return Failure{FailureKind::argument, code, std::move(message)};
}

// A value, or the failure that stands in its place. Reading the value of a failed result (or the failure
// of a successful one) is a programming error, checked by nothing: test failed() first.
template <typename Value> class [[nodiscard]] Result {
public:
    Result(Value value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool failed() const noexcept { return state_.index() == 1; }
    Value& value() noexcept { return *std::get_if<0>(&state_); }
    const Value& value() const noexcept { return *std::get_if<0>(&state_); }
    Failure& failure() noexcept { return *std::get_if<1>(&state_); }
    const Failure& failure() const noexcept { return *std::get_if<1>(&state_); }

private:
    std::variant<Value, Failure> state_;
};

// Success, or the failure.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool failed() const noexcept { return failure_.has_value(); }
    Failure& failure() noexcept { return *failure_; }
    const Failure& failure() const noexcept { return *failure_; }

private:
    std::optional<Failure> failure_;
};

// The failure 87 with `message` unless `condition` holds.
inline Result<void> refused_unless(bool condition, const char* message) {
    if (!condition) {
        return invalid_parameter(message);
    }
    return {};
}

} // namespace quarrow
