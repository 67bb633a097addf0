#pragma once
// One RAII owner per kind of system resource. Each owner releases its resource with the right function,
// exactly once, and only when the value is a real one (a handle neither null nor INVALID_HANDLE_VALUE).

#include "platform/win32.hpp"

#include <utility>

namespace quarrow {

// Owner of one value released by Traits::release when Traits::is_valid holds.
template <typename Traits> class unique_resource {
public:
    using value_type = typename Traits::value_type;

    unique_resource() noexcept = default;
    explicit unique_resource(value_type value) noexcept : value_(value) {}
    unique_resource(const unique_resource&) = delete;
    unique_resource& operator=(const unique_resource&) = delete;
    unique_resource(unique_resource&& other) noexcept : value_(other.release()) {}
    unique_resource& operator=(unique_resource&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~unique_resource() { reset(); }

    value_type get() const noexcept { return value_; }
    bool valid() const noexcept { return Traits::is_valid(value_); }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without releasing.
    value_type release() noexcept { return std::exchange(value_, Traits::empty()); }

    void reset(value_type value = Traits::empty()) noexcept {
        const value_type old = std::exchange(value_, value);
        if (Traits::is_valid(old)) {
            Traits::release(old);
        }
    }

    // For functions that hand out a resource through an out-parameter.
    value_type* put() noexcept {
        reset();
        return &value_;
    }

private:
    value_type value_ = Traits::empty();
};

struct handle_traits {
    using value_type = HANDLE;
    static value_type empty() noexcept { return nullptr; }
    static bool is_valid(value_type handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void release(value_type handle) noexcept { CloseHandle(handle); }
};
using unique_handle = unique_resource<handle_traits>;

} // namespace quarrow
