#include "sim/core/faults.hpp"

#include "sim/core/immortal.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace sim::faults {
namespace {

struct Rule {
    DWORD error = 0;
    Mode mode = Mode::once;
    unsigned countdown = 1;
};

struct State {
    std::mutex mutex;
    std::map<std::string, Rule, std::less<>> rules;
    std::map<std::string, unsigned, std::less<>> calls;
    bool counting = false;
    // Set while a rule exists or counting is on: the cheap test of every call.
    std::atomic<bool> armed{false};
};

void update_armed(State& s) {
    s.armed.store(s.counting || !s.rules.empty(), std::memory_order_release);
}

State& state() {
    static core::Immortal<State> instance;
    return instance.get();
}

} // namespace

void inject(std::string_view function, DWORD error, Mode mode, unsigned nth) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.rules[std::string(function)] = Rule{error, mode, mode == Mode::nth ? (nth == 0 ? 1 : nth) : 1};
    s.armed.store(true, std::memory_order_release);
}

void clear() noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.rules.clear();
    s.calls.clear();
    s.counting = false;
    update_armed(s);
}

std::optional<DWORD> take(std::string_view function) noexcept {
    State& s = state();
    if (!s.armed.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    std::lock_guard lock(s.mutex);
    const auto it = s.rules.find(function);
    if (it == s.rules.end() && !s.counting) {
        return std::nullopt;
    }
    try {
        ++s.calls[std::string(function)];
    } catch (...) {
        // Counting is a convenience for tests; the fault itself still applies.
    }
    if (it == s.rules.end()) {
        return std::nullopt;
    }
    Rule& rule = it->second;
    if (rule.mode == Mode::always) {
        return rule.error;
    }
    if (--rule.countdown != 0) {
        return std::nullopt;
    }
    const DWORD error = rule.error;
    s.rules.erase(it);
    update_armed(s);
    return error;
}

unsigned calls(std::string_view function) noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.calls.find(function);
    return it == s.calls.end() ? 0 : it->second;
}

void count_calls(bool on) noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.counting = on;
    update_armed(s);
}

std::map<std::string, unsigned, std::less<>> call_counts() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

bool pending(std::string_view function) noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.rules.find(function);
    return it != s.rules.end() && it->second.mode != Mode::always;
}

} // namespace sim::faults
