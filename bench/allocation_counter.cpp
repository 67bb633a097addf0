#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocated{0};
std::atomic<std::uint64_t> released{0};
// Trivially destructible, so that no thread's exit depends on it.
thread_local bool counted = true;

} // namespace

namespace quarrow::bench {

std::uint64_t allocations() noexcept {
    return allocated.load(std::memory_order_relaxed);
}

std::uint64_t releases() noexcept {
    return released.load(std::memory_order_relaxed);
}

UncountedThread::UncountedThread() noexcept : was_counted_(counted) {
    counted = false;
}

UncountedThread::~UncountedThread() {
    counted = was_counted_;
}

} // namespace quarrow::bench

void* operator new(std::size_t size) {
    if (counted) {
        allocated.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

// Replaced together with operator new, so that every allocation is counted and released alike; GCC
// cannot see that the two belong together and would warn of a mismatch where they meet inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    if (block != nullptr) {
        if (counted) {
            released.fetch_add(1, std::memory_order_relaxed);
        }
        std::free(block);
    }
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
void operator delete[](void* block) noexcept {
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}
#pragma GCC diagnostic pop
