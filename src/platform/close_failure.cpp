#include "platform/close_failure.hpp"

namespace quarrow {
namespace {

// A plain integer, trivially destructible: a thread_local with a destructor would register with the
// runtime on the thread's first use, which keeps the library loaded and needs the loader's lock.
DWORD& this_thread_failure() noexcept {
    thread_local DWORD failure = ERROR_SUCCESS;
    return failure;
}

} // namespace

void note_close_failure(DWORD error) noexcept {
    DWORD& failure = this_thread_failure();
    if (failure == ERROR_SUCCESS) {
        failure = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
}

BOOL note_if_not_closed(BOOL closed) noexcept {
    if (closed == FALSE) {
        note_close_failure(GetLastError());
    }
    return closed;
}

DWORD take_close_failure() noexcept {
    DWORD& failure = this_thread_failure();
    const DWORD taken = failure;
    failure = ERROR_SUCCESS;
    return taken;
}

} // namespace quarrow
