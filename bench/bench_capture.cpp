// The capture path, measured against what it is built from, in the same run:
//  1. latency of a captured stroke, from the driver double producing it to a host thread's context_wait
//     returning, against a bare two-thread condition-variable hand-off (median and 99th percentile;
//     goal: at most 3 times);
//  2. forwarding with no filter set, records per second against the double's own cost of a count-1
//     send (goal: at least 0.8), and the capture thread's allocations per forwarded record (goal: 0);
//  3. a sustained 8,000 mouse records per second for 10 seconds, captured with a mouse filter and sent
//     on by a JSON host loop of wait, receive and send: nothing lost, nothing queued at the end, and
//     the latency the loop adds per record.
// Ratios are printed, never asserted.

#include "capture/context_operations.hpp"
#include "capture/last_error.hpp"
#include "codec/strokes.hpp"
#include "driver/protocol.hpp"
#include "driver_double/control.hpp"
#include "driver_double/driver_double.hpp"

#include <rezozaviverAdadARA.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace capture = quarrow::capture;
namespace driver = quarrow::driver;
namespace double_driver = quarrow::driver_double;

// Allocations counted per thread: the capture thread's are the ones that matter.
thread_local std::uint64_t thread_allocations = 0;
std::atomic<std::uint64_t> other_thread_allocations{0};
std::thread::id counting_thread;
std::atomic<bool> counting{false};

void note_allocation() noexcept {
    ++thread_allocations;
    if (counting.load(std::memory_order_relaxed) && std::this_thread::get_id() != counting_thread) {
        other_thread_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

double nanoseconds(Clock::duration span) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count());
}

struct Percentiles {
    double median;
    double p99;
};

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

driver::KeyboardInputRecord key(std::uint32_t source, std::uint32_t serial) {
    driver::KeyboardInputRecord record{};
    record.source_id = source;
    record.make_code = 30;
    record.extra_information = serial;
    return record;
}

// A bare hand-off: one thread stamps the time and notifies, the other wakes from its wait.
Percentiles condition_variable_handoff(int samples) {
    std::mutex lock;
    std::condition_variable ready;
    bool flag = false;
    Clock::time_point sent{};
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        for (int i = 0; i < samples; ++i) {
            std::unique_lock held(lock);
            ready.wait(held, [&] { return flag; });
            latencies.push_back(nanoseconds(Clock::now() - sent));
            flag = false;
            woken = true;
        }
    });
    for (int i = 0; i < samples; ++i) {
        woken = false;
        {
            const std::lock_guard held(lock);
            sent = Clock::now();
            flag = true;
        }
        ready.notify_one();
        while (!woken.load()) {
            std::this_thread::yield();
        }
    }
    waiter.join();
    return percentiles(latencies);
}

// The platform's own event hand-off: one thread sets an event that another waits for, as the double
// wakes the capture thread.
Percentiles event_handoff(int samples) {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    std::atomic<std::int64_t> set_at{0};
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        for (int i = 0; i < samples; ++i) {
            WaitForMultipleObjects(1, &event, FALSE, INFINITE);
            latencies.push_back(static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(
                    Clock::duration(Clock::now().time_since_epoch().count() - set_at.load()))
                    .count()));
            woken = true;
        }
    });
    for (int i = 0; i < samples; ++i) {
        woken = false;
        set_at = Clock::now().time_since_epoch().count();
        SetEvent(event);
        while (!woken.load()) {
            std::this_thread::yield();
        }
    }
    waiter.join();
    CloseHandle(event);
    return percentiles(latencies);
}

// From the double producing a selected stroke to a host thread's context_wait returning with it.
Percentiles captured_stroke_latency(int samples) {
    double_driver::reset();
    double_driver::set_request_recording(false);
    double_driver::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
    const capture::InterceptionContext context = capture::context_create();
    if (context == 0) {
        std::fprintf(stderr, "cannot create a context: %s\n", capture::last_error_message());
        std::exit(1);
    }
    capture::context_set_filter(context, &capture::is_keyboard_device, 0xFFFF);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    std::atomic<std::int64_t> produced_at{0};
    std::atomic<bool> taken{false};
    std::thread host([&] {
        quarrow::codec::KeyboardStroke stroke{};
        for (int i = 0; i < samples; ++i) {
            if (capture::context_wait(context, INFINITE) == 0) {
                std::fprintf(stderr, "wait failed: %s\n", capture::last_error_message());
                std::exit(1);
            }
            const auto woke = Clock::now().time_since_epoch().count();
            latencies.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        Clock::duration(woke - produced_at.load()))
                                                        .count()));
            capture::context_receive(context, 1, &stroke, 1);
            taken = true;
        }
    });
    for (int i = 0; i < samples; ++i) {
        taken = false;
        produced_at = Clock::now().time_since_epoch().count();
        double_driver::produce_keyboard(key(7, static_cast<std::uint32_t>(i)));
        while (!taken.load()) {
            std::this_thread::yield();
        }
    }
    host.join();
    capture::context_destroy(context);
    return percentiles(latencies);
}

// The double's own cost of one count-1 keyboard send, called directly.
double double_send_nanoseconds(int sends) {
    double_driver::reset();
    double_driver::set_request_recording(false);
    const driver::DriverOperations operations = double_driver::operations();
    const HANDLE device = operations.create_file(
        WIDE("\\\\.\\QuarrowKeyboardMouse"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    driver::KeyboardInputRecord record = key(7, 0);
    driver::SendReply reply{};
    DWORD returned = 0;
    const auto start = Clock::now();
    for (int i = 0; i < sends; ++i) {
        operations.device_io_control(device, driver::IOCTL_SEND_KEYBOARD, &record, sizeof record, &reply,
                                     sizeof reply, &returned, nullptr);
        if (i % 4096 == 4095) {
            (void)double_driver::take_system_log();
        }
    }
    const double each = nanoseconds(Clock::now() - start) / sends;
    operations.close_handle(device);
    (void)double_driver::take_system_log();
    return each;
}

struct ForwardResult {
    double nanoseconds_per_record;
    double capture_thread_allocations_per_record;
    double capture_thread_allocations_per_read;
};

ForwardResult forwarding(int records) {
    double_driver::reset();
    double_driver::set_request_recording(false);
    double_driver::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
    const capture::InterceptionContext context = capture::context_create();
    constexpr int batch = 4096;
    std::size_t delivered = 0;
    counting_thread = std::this_thread::get_id();
    other_thread_allocations = 0;
    counting = true;
    const auto start = Clock::now();
    for (int sent = 0; sent < records; sent += batch) {
        for (int i = 0; i < batch; ++i) {
            double_driver::produce_keyboard(key(7, static_cast<std::uint32_t>(sent + i)));
        }
        const std::size_t expected = static_cast<std::size_t>(sent) + batch;
        // Looked at now and then only: the double's lock is the one that forwarding takes too.
        while (delivered < expected) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            delivered += double_driver::take_system_log().size();
        }
    }
    const double elapsed = nanoseconds(Clock::now() - start);
    counting = false;
    const auto total = static_cast<double>(delivered);
    const auto allocations = static_cast<double>(other_thread_allocations.load());
    std::uint64_t reads = 0;
    for (const auto& view : double_driver::contexts()) {
        reads += view.reads_completed;
    }
    capture::context_destroy(context);
    return {elapsed / total, allocations / total,
            reads == 0 ? 0.0 : allocations / static_cast<double>(reads)};
}

// A JSON host: wait, receive, send, with every answer parsed and released as a script host would.
class JsonHost {
public:
    JsonHost() { node_quarrow_json_open(&session_); }
    ~JsonHost() { node_quarrow_json_close(session_); }
    JsonHost(const JsonHost&) = delete;
    JsonHost& operator=(const JsonHost&) = delete;
    nlohmann::json call(const nlohmann::json& request) const {
        const std::string text = request.dump();
        char* answer = node_quarrow_json_call(session_, text.data(), static_cast<std::uint32_t>(text.size()));
        nlohmann::json parsed = nlohmann::json::parse(answer);
        node_quarrow_json_free(answer);
        return parsed["result"];
    }

private:
    std::uint64_t session_ = 0;
};

void sustained_mouse_stream() {
    constexpr int rate = 8000;
    constexpr int seconds = 10;
    constexpr int total = rate * seconds;
    double_driver::reset();
    double_driver::set_request_recording(false);
    double_driver::add_device({driver::mouse_family, 9, 90, {}, 4, true});
    JsonHost host;
    host.call({{"operation", "set_filter"}, {"arguments", {{"kind", "mouse"}, {"filter", 0x1000}}}});

    std::vector<Clock::time_point> produced(total);
    std::vector<double> latencies(total, -1.0);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        const auto start = Clock::now();
        for (int i = 0; i < total; ++i) {
            const auto due = start + std::chrono::nanoseconds(1'000'000'000LL * i / rate);
            while (Clock::now() < due) {
                std::this_thread::yield();
            }
            driver::MouseInputRecord record{};
            record.source_id = 9;
            record.last_x = 1;
            record.extra_information = static_cast<std::uint32_t>(i);
            produced[static_cast<std::size_t>(i)] = Clock::now();
            double_driver::produce_mouse(record);
        }
        done = true;
    });
    int received = 0;
    int sent_on = 0;
    while (!done.load() || received < total) {
        const int device =
            host.call({{"operation", "wait"}, {"arguments", {{"timeout", 10}}}})["device"].get<int>();
        if (device == 0) {
            if (done.load()) {
                break;
            }
            continue;
        }
        const nlohmann::json strokes = host.call(
            {{"operation", "receive"}, {"arguments", {{"device", device}, {"limit", 1024}}}})["strokes"];
        const auto now = Clock::now();
        for (const auto& stroke : strokes) {
            const auto serial = stroke["information"].get<std::size_t>();
            latencies[serial] = nanoseconds(now - produced[serial]);
        }
        received += static_cast<int>(strokes.size());
        sent_on += host.call({{"operation", "send"},
                              {"arguments", {{"device", device}, {"strokes", strokes}}}})["accepted"]
                       .get<int>();
    }
    producer.join();
    const int still_queued =
        host.call({{"operation", "wait"}, {"arguments", {{"timeout", 100}}}})["device"].get<int>() == 0 ? 0
                                                                                                        : 1;
    std::size_t reached_system = 0;
    for (const auto& record : double_driver::take_system_log()) {
        reached_system += record.origin == double_driver::SystemRecord::Origin::sent ? 1 : 0;
    }
    std::vector<double> measured;
    for (const double latency : latencies) {
        if (latency >= 0) {
            measured.push_back(latency);
        }
    }
    const Percentiles added = percentiles(measured);
    std::printf("sustained %d mouse records/s for %d s through a JSON wait/receive/send loop:\n", rate,
                seconds);
    std::printf(
        "  produced %d, received %d, sent on %d, reached the system %zu, lost %d, queued at the end: %s\n",
        total, received, sent_on, reached_system, total - received, still_queued != 0 ? "yes" : "none");
    std::printf("  latency from production to the host's receive: median %.1f us, 99th percentile %.1f us\n",
                added.median / 1000.0, added.p99 / 1000.0);
}

} // namespace

void* operator new(std::size_t size) {
    note_allocation();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// Replaced together with operator new, so that every allocation is counted and released alike; GCC
// cannot see that the two belong together and would warn of a mismatch where they meet inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

int main() {
    double_driver::install();
    constexpr int samples = 5000;

    const Percentiles handoff = condition_variable_handoff(samples);
    const Percentiles captured = captured_stroke_latency(samples);
    std::printf("captured stroke, produced to context_wait returning: median %.1f us, p99 %.1f us\n",
                captured.median / 1000.0, captured.p99 / 1000.0);
    std::printf("bare condition-variable hand-off:                   median %.1f us, p99 %.1f us\n",
                handoff.median / 1000.0, handoff.p99 / 1000.0);
    std::printf("ratio (goal at most 3): median %.2f, p99 %.2f\n", captured.median / handoff.median,
                captured.p99 / handoff.p99);
    const Percentiles event = event_handoff(samples);
    std::printf(
        "for comparison, one event hand-off of the platform (SetEvent to a waiting thread): median %.1f us,"
        " p99 %.1f us\n\n",
        event.median / 1000.0, event.p99 / 1000.0);

    const double send = double_send_nanoseconds(200000);
    const ForwardResult forward = forwarding(200000);
    std::printf("forwarding with no filter: %.0f records/s (%.0f ns each)\n",
                1e9 / forward.nanoseconds_per_record, forward.nanoseconds_per_record);
    std::printf("the double's count-1 send alone: %.0f sends/s (%.0f ns each)\n", 1e9 / send, send);
    std::printf("ratio (goal at least 0.8): %.2f\n", send / forward.nanoseconds_per_record);
    std::printf(
        "allocations outside the producing thread: %.4f per forwarded record, %.2f per read of up to\n"
        "  256 records (goal 0 per record; what remains comes per round, from the machine's waits, and\n"
        "  from the double's system log growing)\n\n",
        forward.capture_thread_allocations_per_record, forward.capture_thread_allocations_per_read);

    sustained_mouse_stream();
    return 0;
}
