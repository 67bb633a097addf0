// The machine's clock. A time scale below 1 makes simulated time pass faster than real time: waits and
// sleeps end sooner and GetTickCount64 and the performance counter run ahead accordingly, so that long fixed
// time-outs can be tested quickly.

#include "sim/kernel/clock.hpp"

#include "sim/api/kernel.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/kernel.hpp"

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sim::kernel {
namespace {

using real_clock = std::chrono::steady_clock;

struct Clock {
    std::mutex mutex;
    double scale = 1.0;
    // GetTickCount64 = base_ticks + (real now - base_real) / scale.
    real_clock::time_point base_real = real_clock::now();
    double base_ticks = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(base_real.time_since_epoch()).count());
};

Clock& machine_clock() {
    static core::Immortal<Clock> instance;
    return instance.get();
}

double ticks_at(const Clock& c, real_clock::time_point now) {
    const double real_ms = std::chrono::duration<double, std::milli>(now - c.base_real).count();
    return c.base_ticks + real_ms / c.scale;
}

} // namespace

void set_time_scale(double scale) {
    if (!(scale > 0.0 && scale <= 1.0)) {
        throw std::invalid_argument("time scale must lie in (0, 1]");
    }
    Clock& c = machine_clock();
    std::lock_guard lock(c.mutex);
    const auto now = real_clock::now();
    c.base_ticks = ticks_at(c, now);
    c.base_real = now;
    c.scale = scale;
}

double time_scale() noexcept {
    Clock& c = machine_clock();
    std::lock_guard lock(c.mutex);
    return c.scale;
}

std::optional<real_clock::time_point> deadline_after(DWORD milliseconds) noexcept {
    if (milliseconds == INFINITE) {
        return std::nullopt;
    }
    const double real_us = static_cast<double>(milliseconds) * 1000.0 * time_scale();
    return real_clock::now() + std::chrono::microseconds(static_cast<long long>(std::ceil(real_us)));
}

} // namespace sim::kernel

ULONGLONG WINAPI GetTickCount64() {
    using namespace sim::kernel;
    Clock& c = machine_clock();
    std::lock_guard lock(c.mutex);
    return static_cast<ULONGLONG>(ticks_at(c, real_clock::now()));
}

namespace {
// The performance counter counts 100 ns units, as on current Windows.
constexpr LONGLONG performance_frequency = 10'000'000;
} // namespace

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
    using namespace sim::kernel;
    if (count == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    Clock& c = machine_clock();
    std::lock_guard lock(c.mutex);
    // Ticks are milliseconds: 10,000 counts each.
    count->QuadPart = static_cast<LONGLONG>(ticks_at(c, real_clock::now()) *
                                            (static_cast<double>(performance_frequency) / 1000.0));
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    frequency->QuadPart = performance_frequency;
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
    const auto deadline = sim::kernel::deadline_after(milliseconds);
    if (!deadline) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_until(*deadline);
}
