// The soak: a host captures an 8 kHz mouse and a 1 kHz keyboard through the exported call for minutes,
// while its filters flip between capturing and forwarding each family. Every window it notes the
// process's resident memory, the allocations made and still live, and the latency from a record's
// production to its reception by the host; at the end it prints the table and whether memory and
// allocations stayed flat and the latency percentiles stable.
//
//   quarrow_soak [minutes]   (default 1; fractions allowed)

#include "allocation_counter.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"
#include "sim/core/private_machine.hpp"

#include <rezozaviverAdadARA.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::uint32_t keyboard_source = 1;
constexpr std::uint32_t mouse_source = 11;
constexpr auto mouse_period = std::chrono::microseconds(125); // 8 kHz
constexpr unsigned mouse_per_keyboard = 8;                    // 1 kHz keyboard
constexpr std::size_t ring = 1U << 20;                        // production times by extra information

std::vector<std::atomic<std::int64_t>> produced_at(ring);

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::size_t resident_kib() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

json call(std::uint64_t session, const json& request) {
    const std::string text = request.dump();
    char* answer = node_quarrow_json_call(session, text.data(), static_cast<std::uint32_t>(text.size()));
    if (answer == nullptr) {
        return json();
    }
    json parsed = json::parse(answer, nullptr, false);
    node_quarrow_json_free(answer);
    return parsed;
}

struct Window {
    std::size_t rss_kib = 0;
    std::uint64_t live_allocations = 0;
    std::uint64_t allocations = 0;
    std::uint64_t produced = 0;
    std::uint64_t received = 0;
    std::uint64_t reached_system = 0;
    double p50_us = 0;
    double p99_us = 0;
    double p999_us = 0;
};

// Percentiles of one window's latencies, in microseconds; the samples are reordered.
double percentile(std::vector<std::int64_t>& samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return static_cast<double>(samples[index]) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(minutes > 0)) {
        std::fprintf(stderr, "usage: quarrow_soak [minutes]\n");
        return 2;
    }
    const sim::PrivateMachine machine("soak");
    using namespace quarrow;
    driver_double::install();
    driver_double::reset();
    driver_double::set_request_recording(false);
    driver_double::ListedDevice keyboard;
    keyboard.family = driver::keyboard_family;
    keyboard.source_id = keyboard_source;
    keyboard.instance_key = 1;
    driver_double::add_device(keyboard);
    driver_double::ListedDevice mouse = keyboard;
    mouse.family = driver::mouse_family;
    mouse.source_id = mouse_source;
    driver_double::add_device(mouse);

    std::uint64_t session = 0;
    if (node_quarrow_json_open(&session) != 0 ||
        !call(session, {{"operation", "initialize"}, {"arguments", json::object()}}).value("ok", false)) {
        std::fprintf(stderr, "cannot open a session and initialize capture\n");
        return 1;
    }

    const auto length =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    const auto window_length = std::max<Clock::duration>(length / 20, std::chrono::seconds(1));
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + length;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> produced{0};

    // The devices: records at their rates, each stamped with its production time.
    std::thread producer([&] {
        Clock::time_point next = start;
        std::uint32_t information = 0;
        while (!done.load(std::memory_order_relaxed)) {
            const Clock::time_point now = Clock::now();
            while (next <= now) {
                ++information;
                produced_at[information % ring].store(now_ns(), std::memory_order_relaxed);
                if (information % (mouse_per_keyboard + 1) == 0) {
                    driver::KeyboardInputRecord record{};
                    record.source_id = keyboard_source;
                    record.make_code = 30;
                    record.flags = static_cast<std::uint16_t>(information / 9 % 2);
                    record.extra_information = information;
                    driver_double::produce_keyboard(record);
                } else {
                    driver::MouseInputRecord record{};
                    record.source_id = mouse_source;
                    record.last_x = 1;
                    record.last_y = -1;
                    record.extra_information = information;
                    driver_double::produce_mouse(record);
                }
                next += mouse_period * mouse_per_keyboard / (mouse_per_keyboard + 1);
            }
            produced.store(information, std::memory_order_relaxed);
            std::this_thread::sleep_until(next);
        }
    });

    // Everything the measurement keeps is allocated before the run, so that its own growth never shows.
    std::vector<Window> windows;
    windows.reserve(64);
    Window current;
    std::vector<std::int64_t> latencies;
    latencies.reserve(1U << 22);
    Clock::time_point window_end = start + window_length;
    Clock::time_point next_flip = start;
    unsigned flips = 0;
    std::uint64_t produced_before = 0;
    std::uint64_t allocations_before = quarrow::bench::allocations();
    while (Clock::now() < end) {
        if (Clock::now() >= next_flip) {
            // Filters flip every 250 ms: each family in turn captured or forwarded.
            ++flips;
            call(session, {{"operation", "set_filter"},
                           {"arguments", {{"kind", "keyboard"}, {"filter", flips % 2 == 0 ? 0 : 3}}}});
            call(session, {{"operation", "set_filter"},
                           {"arguments", {{"kind", "mouse"}, {"filter", flips % 4 < 2 ? 0x1000 : 0}}}});
            next_flip += std::chrono::milliseconds(250);
        }
        const json waited = call(session, {{"operation", "wait"}, {"arguments", {{"timeout", 5}}}});
        const int device = waited.value("ok", false) ? waited["result"].value("device", 0) : 0;
        if (!waited.value("ok", false)) {
            std::fprintf(stderr, "wait failed: %s\n", waited.dump().c_str());
            break;
        }
        if (device != 0) {
            const json received = call(
                session, {{"operation", "receive"}, {"arguments", {{"device", device}, {"limit", 256}}}});
            const std::int64_t at = now_ns();
            for (const json& stroke : received["result"]["strokes"]) {
                const auto information = stroke["information"].get<std::uint32_t>();
                if (latencies.size() < latencies.capacity()) {
                    latencies.push_back(at - produced_at[information % ring].load(std::memory_order_relaxed));
                }
                ++current.received;
            }
        }
        current.reached_system += driver_double::take_system_log().size();
        if (Clock::now() >= window_end) {
            current.rss_kib = resident_kib();
            current.live_allocations = quarrow::bench::allocations() - quarrow::bench::releases();
            current.allocations = quarrow::bench::allocations() - allocations_before;
            current.produced = produced.load() - produced_before;
            produced_before += current.produced;
            allocations_before += current.allocations;
            current.p50_us = percentile(latencies, 0.5);
            current.p99_us = percentile(latencies, 0.99);
            current.p999_us = percentile(latencies, 0.999);
            latencies.clear();
            if (windows.size() < windows.capacity()) {
                windows.push_back(current);
            }
            current = Window{};
            window_end += window_length;
        }
    }
    done.store(true);
    producer.join();
    const json last_error = call(session, {{"operation", "last_error"}, {"arguments", json::object()}});
    call(session, {{"operation", "close"}, {"arguments", json::object()}});
    node_quarrow_json_close(session);

    std::printf(
        "window   rss KiB  live allocs  allocs/record  produced  received  to system   p50 us   p99 us  "
        "p99.9 us\n");
    for (std::size_t index = 0; index < windows.size(); ++index) {
        const Window& w = windows[index];
        std::printf("%6zu %9zu %12llu %14.2f %9llu %9llu %10llu %8.1f %8.1f %9.1f\n", index, w.rss_kib,
                    static_cast<unsigned long long>(w.live_allocations),
                    w.produced == 0 ? 0.0
                                    : static_cast<double>(w.allocations) / static_cast<double>(w.produced),
                    static_cast<unsigned long long>(w.produced), static_cast<unsigned long long>(w.received),
                    static_cast<unsigned long long>(w.reached_system), w.p50_us, w.p99_us, w.p999_us);
    }
    if (windows.size() < 4) {
        std::printf("too short for a verdict (%zu windows)\n", windows.size());
        return 0;
    }
    // Flat: after the first quarter (warm-up), the last window holds no more than the second quarter's
    // first window plus a small margin; stable: the last quarter's median p99 within twice the second's.
    const Window& settled = windows[windows.size() / 4];
    const Window& last = windows.back();
    const double rss_growth = static_cast<double>(last.rss_kib) - static_cast<double>(settled.rss_kib);
    const double live_growth =
        static_cast<double>(last.live_allocations) - static_cast<double>(settled.live_allocations);
    const auto median_p99 = [&](std::size_t from, std::size_t to) {
        std::vector<double> values;
        for (std::size_t index = from; index < to; ++index) {
            values.push_back(windows[index].p99_us);
        }
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    const double early_p99 = median_p99(windows.size() / 4, windows.size() / 2);
    const double late_p99 = median_p99(windows.size() * 3 / 4, windows.size());
    const bool memory_flat = rss_growth <= 1024 && live_growth <= 1000;
    const bool latency_stable = late_p99 <= 2 * early_p99 + 100;
    std::printf(
        "rss growth after warm-up: %+.0f KiB; live allocations: %+.0f; p99 median %.1f us -> %.1f us\n",
        rss_growth, live_growth, early_p99, late_p99);
    std::printf("last error at the end: %s\n", last_error.dump().c_str());
    std::printf("memory %s, latency %s\n", memory_flat ? "flat" : "GROWING",
                latency_stable ? "stable" : "UNSTABLE");
    return memory_flat && latency_stable ? 0 : 1;
}
