#pragma once
// A watchdog for tests that could deadlock: when the guarded work takes longer than its limit, it prints
// what was running and the stack of every thread of the process (through gdb when it can attach, else
// each thread prints its own), and ends the process with a failure.

#if !defined(_WIN32)

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quarrow::test {

class Watchdog {
public:
    Watchdog(std::chrono::milliseconds limit, std::string what);
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog();

    // Names what runs from now on, for the message of a time-out.
    void now_running(std::string what);

private:
    void watch(std::chrono::milliseconds limit);

    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::string what_;
    std::thread thread_;
};

// Prints the stack of every thread of this process to standard error.
void print_every_stack();

} // namespace quarrow::test

#endif
