#pragma once
// The per-thread last error of the capture layer: the outcome of the thread's last context operation.

#include "errors/result.hpp"

#include <cstdint>

namespace quarrow::errors {

// The label of a failure that has no text of its own.
inline constexpr const char* component_label = "Quarrow";
// The label of an event that could not be set while capture stopped.
inline constexpr const char* signal_failure_label = "SetEvent";
// The label of a handle that could not be closed.
inline constexpr const char* close_failure_label = "CloseHandle";

// Records code and the composed text "label: <US English system text> (Windows error N)" for the
// calling thread (empty text for code 0) and sets the thread's Windows last-error value. Never raises.
void record_last_error(std::uint32_t code, const char* label) noexcept;

// Records a Windows failure exactly as recording a raised one would ("message: <category text>" as
// the label), without raising: for failures that hosts meet often. Never raises.
void record_windows_failure(const char* message, std::uint32_t code) noexcept;

// Records a failure carried as a value, worded by its kind: a Windows failure as record_windows_failure
// words it, an argument failure as its text and code, the others as "Quarrow" with 8 or 31. Never raises.
void record_failure(const Failure& failure) noexcept;

// A caught exception: its kind (a std::system_error is a Windows failure, std::bad_alloc a lack of memory,
// any other std::exception an argument failure, anything else other), its code (the failure's own for a
// Windows failure, 8 out of memory, 87 for an argument failure, 31 otherwise) and its text (the failure's
// own, or component_label). The text lives as long as the failure in hand.
struct CaughtFailure {
    FailureKind kind;
    std::uint32_t code;
    const char* text;
};

// Inside a catch handler: the failure in hand. Outside one: a failure of kind other. Never raises.
CaughtFailure classify_current_failure() noexcept;

// Inside a catch-all handler: classifies the failure in hand and records it. Never raises.
void record_current_failure() noexcept;

std::uint32_t last_error_code() noexcept;

// Never null; valid until the same thread's next recording or its end.
const char* last_error_message() noexcept;

} // namespace quarrow::errors
