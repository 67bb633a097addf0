#pragma once
// How a simulated function fails when Windows reports its failures through the thread's last error: it
// leaves the code as the calling thread's last error and answers its failure value (FALSE, a null
// handle, INVALID_HANDLE_VALUE, WAIT_FAILED, ...). Every part of the machine fails this one way.
//
//     return fail(ERROR_INVALID_PARAMETER);              // a function answering BOOL
//     return fail<BOOLEAN>(ERROR_INVALID_PARAMETER);     // ... or BOOLEAN
//     const Fail<HANDLE> fail_handle(nullptr);           // a failure value of any other type
//     return fail_handle(ERROR_FILE_NOT_FOUND);

#include "sim/api/kernel.hpp"

namespace sim::core {

// `fail(code)` leaves `code` as the thread's last error and answers the failure value it was made with.
template <typename T> class Fail {
public:
    explicit constexpr Fail(T failure) noexcept : failure_(failure) {}

    T operator()(DWORD code) const noexcept {
        SetLastError(code);
        return failure_;
    }

private:
    T failure_;
};

// The failure of a function that answers BOOL (or BOOLEAN): the last error, and FALSE.
template <typename T = BOOL> T fail(DWORD code) noexcept {
    return Fail<T>(T{FALSE})(code);
}

} // namespace sim::core
