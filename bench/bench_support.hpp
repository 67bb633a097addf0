#pragma once
// What every benchmark program shares: a simulated machine of its own, CPU clocks, percentiles and the
// goal lines that `./do bench` gathers at its end.

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "sim/core/private_machine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quarrow::bench {

// A fresh machine folder for the program's whole run, removed at exit, so that a benchmark never meets
// another process's capture.
class PrivateMachine : public sim::PrivateMachine {
public:
    PrivateMachine() : sim::PrivateMachine("bench") {}
};

inline double cpu_seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU time of the calling thread and of the whole process.
inline double thread_cpu_seconds() {
    return cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}
inline double process_cpu_seconds() {
    return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
}

// CPU time of another thread of this process, read while it runs.
inline double thread_cpu_seconds(std::thread& thread) {
    clockid_t clock{};
    if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) {
        return 0;
    }
    return cpu_seconds(clock);
}

struct Percentiles {
    double median = 0;
    double p99 = 0;
    double p999 = 0;
};

inline Percentiles percentiles(std::vector<double> samples) {
    if (samples.empty()) {
        return {};
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](std::size_t per_thousand) { return samples[samples.size() * per_thousand / 1000]; };
    return {at(500), at(990), at(999)};
}

inline double median_of(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum class Bound { at_most, at_least };

// One line per goal, in the one form that `./do bench` gathers:
//   goal <name>: <value> (at most|at least <goal>) met|missed
inline void print_goal(const char* name, double value, Bound bound, double goal) {
    const bool met = bound == Bound::at_most ? value <= goal : value >= goal;
    std::printf("goal %s: %.3g (%s %.3g) %s\n", name, value, bound == Bound::at_most ? "at most" : "at least",
                goal, met ? "met" : "missed");
    std::fflush(stdout);
}

} // namespace quarrow::bench
