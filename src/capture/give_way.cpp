#include "capture/give_way.hpp"

#include "capture/session.hpp"

#include <mutex>
#include <thread>

namespace quarrow::capture {

void GiveWay::ask() noexcept {
    asks_.fetch_add(1);
    // No wait gives way now: one that begins later sees the count when it first looks.
    if (waiting_.load() == nullptr) {
        return;
    }
    asking_.fetch_add(1);
    // Seen here, the session stays until this ask is done: its wait's entry waits for `asking_`. Only the
    // first ask of a wait wakes it; the others find it woken already and leave at once, so that a caller
    // that asks over and over never holds up the wait's way out.
    if (Session* session = waiting_.load(); session != nullptr && !woken_.exchange(true)) {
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
        way_->woken_.store(false);
        way_->waiting_.store(&session);
    }
}

GiveWayEntry::~GiveWayEntry() {
    if (way_ == nullptr) {
        return;
    }
    way_->waiting_.store(nullptr);
    // An ask that saw the session before the store above holds state_lock for a moment and notifies; later
    // asks see no session and leave it alone.
    while (way_->asking_.load() != 0) {
        std::this_thread::yield();
    }
}

} // namespace quarrow::capture
