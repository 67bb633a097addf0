#pragma once
// The boundary of every context operation: nothing raised inside leaves it. A failure is recorded as the
// calling thread's last error and the operation answers its neutral value.

#include "capture/device_numbers.hpp"
#include "errors/last_error.hpp"

#include <stdexcept>
#include <type_traits>

namespace quarrow::capture {

template <typename Body> auto at_boundary(Body&& body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    try {
        return body();
    } catch (...) {
        errors::record_current_failure();
        if constexpr (!std::is_void_v<Result>) {
            return Result{};
        }
    }
}

inline void record_success() noexcept {
    errors::record_last_error(0, errors::component_label);
}

// The device check of the operations that take one device: 1 to 20.
inline void check_device(std::int32_t device) {
    if (is_invalid_device(device) != 0) {
        throw std::invalid_argument("Invalid device ID");
    }
}

} // namespace quarrow::capture
