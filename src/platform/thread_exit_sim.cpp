#include "platform/thread_exit.hpp"

namespace quarrow {

// The simulated machine has no loader lock and keeps a thread's code while the thread lives: the thread
// is joined, at unload too.

DWORD ThreadExit::prepare() noexcept {
    return ERROR_SUCCESS;
}

void ThreadExit::enter() noexcept {}

void ThreadExit::await_start() noexcept {}

void ThreadExit::leave() noexcept {}

DWORD ThreadExit::release() noexcept {
    return ERROR_SUCCESS;
}

void ThreadExit::end_at_unload(std::thread& thread) noexcept {
    if (thread.joinable()) {
        thread.join();
    }
}

} // namespace quarrow
