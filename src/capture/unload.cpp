#include "capture/unload.hpp"

#include "capture/context_registry.hpp"
#include "capture/stop.hpp"

#include <atomic>

namespace quarrow::capture {
namespace {

std::atomic<bool> exiting{false};

} // namespace

void note_process_exit() noexcept {
    exiting.store(true);
}

void context_release_at_unload(InterceptionContext context) noexcept {
    if (exiting.load()) {
        // The registry is never destroyed, so neither is the session: nothing waits, nothing is closed.
        return;
    }
    try {
        const std::shared_ptr<Session> session = context_registry().take(context);
        if (session == nullptr) {
            return;
        }
        // The thread releases the driver in its stop sequence before it parks; `stop`, run by the
        // teardown when the reference goes, then finds no thread to join and closes the rest.
        stop_at_unload(*session);
    } catch (...) {
        // A lock that cannot be taken: nothing more can be done at unload.
    }
}

} // namespace quarrow::capture
