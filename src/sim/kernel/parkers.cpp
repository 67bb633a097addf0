// How threads sleep in their waits and how signaling calls wake them: each waiting thread sleeps on a
// parker of its own, which the signaling thread wakes after it has released the kernel lock, so that
// the woken thread never runs straight into a lock that its waker still holds.

#include "sim/core/immortal.hpp"
#include "sim/kernel/objects.hpp"

namespace sim::kernel {
namespace {

// Every parker ever made, and those that no thread uses now. Never destroyed, so that a late wake-up
// always reaches a live parker.
struct ParkerPool {
    std::mutex lock;
    std::vector<std::unique_ptr<Parker>> all;
    std::vector<Parker*> unused;
};

ParkerPool& pool() {
    static core::Immortal<ParkerPool> instance;
    return instance.get();
}

} // namespace

void Parker::park(const std::optional<std::chrono::steady_clock::time_point>& deadline) noexcept {
    std::unique_lock held(lock_);
    if (deadline) {
        woken_.wait_until(held, *deadline, [this] { return permit_; });
    } else {
        woken_.wait(held, [this] { return permit_; });
    }
    permit_ = false;
}

void Parker::unpark() noexcept {
    {
        const std::lock_guard held(lock_);
        permit_ = true;
    }
    woken_.notify_one();
}

Parker& acquire_parker() {
    ParkerPool& p = pool();
    const std::lock_guard held(p.lock);
    if (!p.unused.empty()) {
        Parker* parker = p.unused.back();
        p.unused.pop_back();
        return *parker;
    }
    // Room for its return is made now, so that giving it back cannot fail.
    p.unused.reserve(p.all.size() + 1);
    p.all.push_back(std::make_unique<Parker>());
    return *p.all.back();
}

void release_parker(Parker& parker) noexcept {
    ParkerPool& p = pool();
    const std::lock_guard held(p.lock);
    p.unused.push_back(&parker);
}

Wakes::~Wakes() {
    for (std::size_t i = 0; i < count_; ++i) {
        parkers_[i]->unpark();
    }
}

void Wakes::add(Parker& parker) noexcept {
    if (count_ < parkers_.size()) {
        parkers_[count_++] = &parker;
    } else {
        parker.unpark();
    }
}

} // namespace sim::kernel
