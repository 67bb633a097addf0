#pragma once
// Counts the allocations of the whole process: the program that links allocation_counter.cpp replaces
// the global operator new and delete with counting ones. A thread can leave its own allocations out,
// for a measurement of what the other threads (the capture thread) allocate meanwhile.

#include <cstdint>

namespace quarrow::bench {

// Allocations and releases made so far, by every thread that counts.
std::uint64_t allocations() noexcept;
std::uint64_t releases() noexcept;

// While one lives, the calling thread's allocations and releases are not counted.
class UncountedThread {
public:
    UncountedThread() noexcept;
    ~UncountedThread();
    UncountedThread(const UncountedThread&) = delete;
    UncountedThread& operator=(const UncountedThread&) = delete;

private:
    bool was_counted_;
};

} // namespace quarrow::bench
