// The control call of the testing DLL: the driver double's actions under the name and in the envelope of
// the Linux library's control call, so that a host's simulator code runs unchanged on both. On Windows
// the machine itself is real (registry, security, Plug and Play), so only the driver's actions exist:
// the shared "add_device", "remove_device", "input", "system_input" and "driver", and this DLL's own
// "reset" (of the driver alone) and "settle" (Windows shows no test which thread waits on which event).
// One more, "exceptions", counts the C++ exceptions raised in the process, so that a host's test can
// tell whether its calls took a path that throws; "raise" raises one, for the test of that check.

#include "driver_double/json_actions.hpp"
#include "driver_double/scripting.hpp"
#include "errors/library_thread.hpp"
#include "platform/deadline.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

namespace actions = quarrow::driver_double::actions;
using nlohmann::json;

actions::Answer reset(const json&) {
    quarrow::driver_double::reset();
    return json::object();
}

// Whether every live context's queues are empty and its reads are the ones counted in `reads`.
bool quiet(std::map<HANDLE, std::uint64_t>& reads) {
    bool unchanged = true;
    std::map<HANDLE, std::uint64_t> now;
    for (const quarrow::driver_double::ContextView& view : quarrow::driver_double::contexts()) {
        if (view.keyboard_queued != 0 || view.mouse_queued != 0) {
            unchanged = false;
        }
        now[view.device] = view.reads_completed;
    }
    unchanged = unchanged && now == reads;
    reads = std::move(now);
    return unchanged;
}

// {"timeout": ms (default 1000)}: {"settled": true} once the driver's queues are empty and no capture
// thread has read anything for a quiet period, false when the timeout passes first. Windows shows no
// test which thread waits on which event, so a capture thread's dispatch of its last read is taken as
// done after the quiet period: a batch takes microseconds to dispatch, the period is milliseconds.
actions::Answer settle(const json& request) {
    constexpr auto quiet_period = std::chrono::milliseconds(5);
    quarrow::Result<std::uint64_t> timeout = actions::read_unsigned(request, "timeout", 1000);
    if (timeout.failed()) {
        return std::move(timeout.failure());
    }
    const auto deadline = quarrow::deadline_after(timeout.value());
    std::map<HANDLE, std::uint64_t> reads;
    bool no_context = quarrow::driver_double::contexts().empty();
    quiet(reads);
    auto quiet_since = std::chrono::steady_clock::now();
    for (;;) {
        if (no_context && quarrow::driver_double::contexts().empty()) {
            return json{{"settled", true}};
        }
        no_context = false;
        const auto now = std::chrono::steady_clock::now();
        if (!quiet(reads)) {
            quiet_since = now;
        } else if (now - quiet_since >= quiet_period) {
            return json{{"settled", true}};
        }
        if (now >= deadline) {
            return json{{"settled", false}};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The code with which the compiler's runtime raises a C++ exception through the system's dispatcher.
constexpr DWORD cxx_exception_code = 0x20474343;

std::atomic<std::uint64_t> cxx_exceptions_raised{0};

// Sees every exception raised in the process before any frame does, and lets it go on. Those of the
// library's own capture threads, which run on stacks of the library's own, are not counted.
LONG WINAPI count_exception(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == cxx_exception_code &&
        !quarrow::errors::on_library_thread()) {
        cxx_exceptions_raised.fetch_add(1, std::memory_order_relaxed);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// {}: {"raised": N}, the C++ exceptions raised since the DLL was loaded on host threads.
actions::Answer exceptions(const json&) {
    return json{{"raised", cxx_exceptions_raised.load(std::memory_order_relaxed)}};
}

// {}: {"raised": N} after raising and catching one C++ exception on the calling thread, which counts it:
// for the test of the check that the count is 0 when a host's process ends.
actions::Answer raise_one(const json&) {
    try {
        throw std::runtime_error("raised on purpose");
    } catch (const std::runtime_error&) {
        return json{{"raised", cxx_exceptions_raised.load(std::memory_order_relaxed)}};
    }
}

// The handler stays installed for the DLL's life; a host that unloads the DLL ends the count with it.
struct ExceptionCounter {
    ExceptionCounter() : handler(AddVectoredExceptionHandler(1, &count_exception)) {}
    ~ExceptionCounter() {
        if (handler != nullptr) {
            RemoveVectoredExceptionHandler(handler);
        }
    }
    ExceptionCounter(const ExceptionCounter&) = delete;
    ExceptionCounter& operator=(const ExceptionCounter&) = delete;
    PVOID handler;
};

const ExceptionCounter counter_at_load;

const actions::ActionTable& testing_actions() {
    static const actions::ActionTable table = [] {
        actions::ActionTable all = actions::driver_actions();
        all.emplace("reset", &reset);
        all.emplace("settle", &settle);
        all.emplace("exceptions", &exceptions);
        all.emplace("raise", &raise_one);
        return all;
    }();
    return table;
}

} // namespace

extern "C" char* quarrow_sim_control(const char* request, std::uint32_t length) {
    return actions::answer_request(request, length, &testing_actions);
}
