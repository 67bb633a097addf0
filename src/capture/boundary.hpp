#pragma once
// The boundary of every context operation. Its body answers a Result: a failure is recorded as the
// calling thread's last error and the operation answers its neutral value. Nothing is raised on the way:
// the body's steps answer Results too. Only a lack of memory raises; it is caught here and recorded as 8.

#include "capture/device_numbers.hpp"
#include "errors/last_error.hpp"
#include "errors/result.hpp"

#include <type_traits>
#include <utility>

namespace quarrow::capture {

namespace detail {
template <typename T> struct ResultValue;
template <typename T> struct ResultValue<Result<T>> { using type = T; };
} // namespace detail

template <typename Body>
auto at_boundary(Body&& body) noexcept -> typename detail::ResultValue<decltype(body())>::type {
    using Value = typename detail::ResultValue<decltype(body())>::type;
    try {
        auto result = body();
        if (result.failed()) {
            errors::record_failure(result.failure());
            if constexpr (!std::is_void_v<Value>) {
                return Value{};
            } else {
                return;
            }
        }
        if constexpr (!std::is_void_v<Value>) {
            return std::move(result.value());
        }
    } catch (...) {
        errors::record_current_failure();
        if constexpr (!std::is_void_v<Value>) {
            return Value{};
        }
    }
}

inline void record_success() noexcept {
    errors::record_last_error(0, errors::component_label);
}

// The device check of the operations that take one device: 1 to 20.
inline Result<void> check_device(std::int32_t device) {
    if (is_invalid_device(device)) {
        return invalid_parameter("Invalid device ID");
    }
    return {};
}

} // namespace quarrow::capture
