#include "capture/give_way.hpp"

#include "capture/session.hpp"

#include <mutex>
#include <thread>

namespace quarrow::capture {

void GiveWay::ask() noexcept {
    asks_.fetch_add(1);
    asking_.fetch_add(1);
    // Seen here, the session stays until this ask is done: its wait's entry waits for `asking_`.
    if (Session* session = waiting_.load(); session != nullptr) {
        try {
            // The wait looks at the count with state_lock held and sleeps by letting it go, so once the
            // lock has been had here the wait either saw the new count or sleeps and hears the notice.
            const std::lock_guard state(session->state_lock);
        } catch (...) {
            // A lock that fails leaves the wait to its timeout: nothing is lost but time.
        }
        session->input_ready.notify_all();
    }
    asking_.fetch_sub(1);
}

GiveWayEntry::GiveWayEntry(const GivingWay& giving, Session& session) noexcept : way_(giving.way) {
    if (way_ != nullptr) {
        way_->waiting_.store(&session);
    }
}

GiveWayEntry::~GiveWayEntry() {
    if (way_ == nullptr) {
        return;
    }
    way_->waiting_.store(nullptr);
    // An ask that saw the session before the store above holds state_lock for a moment and notifies.
    while (way_->asking_.load() != 0) {
        std::this_thread::yield();
    }
}

} // namespace quarrow::capture
