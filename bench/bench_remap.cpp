// A remapped record against what it replaces, in the same run: one mouse at 8 kHz whose every record is
// a press or release of button 4, produced one at a time by a producer paced by absolute sleeps, and
// stamped on arrival when the driver's send of it returns (the driver operations table's DeviceIoControl
// is wrapped for that). Four sides, in alternating turns so that a change of load on the machine weighs
// on all alike:
//  - forwarding: no rules, no filter; the capture thread hands each record back to the driver;
//  - remapped: a rule maps button 4 to button 5; the capture thread sends the engine's output;
//  - exchange: the filter selects every record and a host loop of "exchange" calls sends it on;
//  - bare hand-off: no library at all; the producer wakes a thread that sleeps on a condition variable.
// Measured per record: the CPU of the capture thread (its thread clock), for the exchange side with the
// host's whole thread, its JSON work included, and for the bare hand-off the woken thread's; the latency
// from production to arrival; and the wake-ups of a host thread that waits for input meanwhile. Goals:
// forwarding at most 1.1 times the bare hand-off's median latency and 1.3 times its CPU (the floor: one
// wake-up of a sleeping thread); a remapped record at most 1.2 times the CPU and the median latency of
// forwarding, at most 0.3 times the CPU of the exchange loop, and no host wake-up at all.

#include "bench_support.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/session.hpp"
#include "driver/driver_operations.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"

#include <rezozaviverAdadARA.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace capture = quarrow::capture;
namespace driver = quarrow::driver;
namespace driver_double = quarrow::driver_double;
using quarrow::bench::Bound;
using quarrow::bench::median_of;
using quarrow::bench::print_goal;

constexpr std::uint32_t mouse_source = 9;
constexpr int rate = 8000;
constexpr std::size_t records_per_turn = 4000; // half a second
constexpr int turns_per_side = 6;

// Stamps of the mouse records in the order the driver saw them: each record produced is read once and
// sent once, so the n-th stamp of each kind is the n-th record's. A read and a send are stamped when they
// are asked for and when they return; a send's return is the record's arrival.
struct Stamps {
    std::vector<Clock::time_point> at;
    std::atomic<std::size_t> count{0};

    void note(Clock::time_point now, std::size_t records) {
        for (std::size_t i = 0; i < records; ++i) {
            const std::size_t n = count.fetch_add(1, std::memory_order_relaxed);
            if (n < at.size()) {
                at[n] = now;
            }
        }
    }
    void reset() {
        at.assign(records_per_turn, Clock::time_point());
        count = 0;
    }
};
Stamps read_asked;
Stamps read_answered;
Stamps send_asked;
Stamps arrivals;

BOOL WINAPI stamping_io_control(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                                DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped) {
    const auto asked = Clock::now();
    const BOOL answer = driver_double::operations().device_io_control(device, code, in, in_size, out,
                                                                      out_size, returned, overlapped);
    const auto answered = Clock::now();
    if (answer != FALSE && code == driver::IOCTL_READ_MOUSE && returned != nullptr) {
        const std::size_t records = *returned / sizeof(driver::MouseInputRecord);
        read_asked.note(asked, records);
        read_answered.note(answered, records);
    } else if (answer != FALSE && code == driver::IOCTL_SEND_MOUSE) {
        const std::size_t records = in_size / sizeof(driver::MouseInputRecord);
        send_asked.note(asked, records);
        arrivals.note(answered, records);
    }
    return answer;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_remap: %s\n", what.c_str());
    std::exit(1);
}

// One bridge session.
class Host {
public:
    Host() {
        if (node_quarrow_json_open(&session_) != 0) {
            fail("cannot open a session");
        }
    }
    ~Host() { node_quarrow_json_close(session_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    nlohmann::json call(const std::string& operation,
                        const nlohmann::json& arguments = nlohmann::json::object()) {
        const std::string text = nlohmann::json{{"operation", operation}, {"arguments", arguments}}.dump();
        char* answer = node_quarrow_json_call(session_, text.data(), static_cast<std::uint32_t>(text.size()));
        const std::string copy = answer != nullptr ? answer : "";
        node_quarrow_json_free(answer);
        nlohmann::json parsed = nlohmann::json::parse(copy);
        if (!parsed.value("ok", false)) {
            fail(text + " answered " + copy);
        }
        return parsed["result"];
    }

private:
    std::uint64_t session_ = 0;
};

enum Side { forwarding, remapped, exchange, handoff, side_count };
constexpr const char* side_names[side_count] = {"forwarding", "remapped by a rule", "exchange host loop",
                                                "bare hand-off"};

struct Turn {
    double cpu_us_per_record = 0; // capture thread, and the host's calls on the exchange side
    double median_latency_us = 0;
    std::uint64_t host_wakeups = 0;
    // Medians of the stretches of a record's way, in microseconds: the producer's call, from production to
    // the capture thread asking for the read, the read, from its answer to asking for the send, the send.
    double produce_us = 0;
    double to_read_us = 0;
    double read_us = 0;
    double examine_us = 0;
    double send_us = 0;
};

const nlohmann::json remap_rules = {
    {"devices", {{{"match", {{"device", 11}}}, {"layers", {{"base", {{"MouseBack", "MouseForward"}}}}}}}}};

// The floor of forwarding: the producer, paced the same way, stamps each record and wakes a thread
// sleeping on a condition variable, which stamps its arrival. Its CPU is the woken thread's.
Turn handoff_turn() {
    std::mutex lock;
    std::condition_variable ready;
    std::size_t posted = 0;
    bool done = false;
    std::vector<Clock::time_point> produced(records_per_turn);
    std::vector<Clock::time_point> arrived(records_per_turn);
    double cpu = 0;
    std::thread waiter([&] {
        const double before = quarrow::bench::thread_cpu_seconds();
        std::size_t taken = 0;
        std::unique_lock held(lock);
        while (true) {
            ready.wait(held, [&] { return posted > taken || done; });
            if (posted == taken) {
                break;
            }
            const auto now = Clock::now();
            while (taken < posted) {
                arrived[taken++] = now;
            }
        }
        cpu = quarrow::bench::thread_cpu_seconds() - before;
    });
    const auto start = Clock::now() + std::chrono::milliseconds(5);
    for (std::size_t i = 0; i < records_per_turn; ++i) {
        std::this_thread::sleep_until(
            start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(i) / rate)));
        produced[i] = Clock::now();
        {
            const std::lock_guard held(lock);
            ++posted;
        }
        ready.notify_one();
    }
    {
        const std::lock_guard held(lock);
        done = true;
    }
    ready.notify_one();
    waiter.join();
    std::vector<double> spans;
    spans.reserve(records_per_turn);
    for (std::size_t i = 0; i < records_per_turn; ++i) {
        spans.push_back(std::chrono::duration<double, std::micro>(arrived[i] - produced[i]).count());
    }
    Turn turn;
    turn.cpu_us_per_record = cpu * 1e6 / static_cast<double>(records_per_turn);
    turn.median_latency_us = quarrow::bench::percentiles(spans).median;
    return turn;
}

Turn run_turn(Host& host, capture::Session& session, Side side) {
    if (side == handoff) {
        return handoff_turn();
    }
    if (side == remapped) {
        host.call("set_rules", {{"rules", remap_rules}});
    } else {
        host.call("clear_rules");
    }
    host.call("set_filter", {{"kind", "mouse"}, {"filter", side == exchange ? 0xFFFF : 0}});
    (void)driver_double::take_system_log();
    for (Stamps* stamps : {&read_asked, &read_answered, &send_asked, &arrivals}) {
        stamps->reset();
    }
    std::vector<Clock::time_point> produced(records_per_turn);
    std::vector<Clock::time_point> production_returned(records_per_turn);
    std::atomic<bool> done{false};
    std::uint64_t wakeups = 0;
    double host_cpu = 0;

    const double capture_before = quarrow::bench::thread_cpu_seconds(session.capture_thread);
    // The host's thread: the exchange loop, or a wait for input that should never wake. Its CPU counts
    // whole, its own JSON work included, as a real host pays it.
    std::thread host_thread([&] {
        const double before = quarrow::bench::thread_cpu_seconds();
        nlohmann::json pending = nlohmann::json::array();
        while (!done.load(std::memory_order_acquire)) {
            if (side == exchange) {
                nlohmann::json result = host.call(
                    "exchange", {{"strokes", std::move(pending)}, {"timeout", 10}, {"limit", 1024}});
                pending = std::move(result["strokes"]);
                wakeups += pending.empty() ? 0 : 1;
            } else if (host.call("wait", {{"timeout", 10}})["device"].get<int>() != 0) {
                ++wakeups;
                host.call("receive_all", {{"limit", 1024}});
            }
        }
        if (!pending.empty()) {
            host.call("send_all", {{"strokes", std::move(pending)}});
        }
        host_cpu = quarrow::bench::thread_cpu_seconds() - before;
    });
    const auto start = Clock::now() + std::chrono::milliseconds(5);
    for (std::size_t i = 0; i < records_per_turn; ++i) {
        std::this_thread::sleep_until(
            start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(i) / rate)));
        driver::MouseInputRecord record{};
        record.source_id = mouse_source;
        record.button_flags = i % 2 == 0 ? 0x0040 : 0x0080;
        record.extra_information = static_cast<std::uint32_t>(i);
        produced[i] = Clock::now();
        driver_double::produce_mouse(record);
        production_returned[i] = Clock::now();
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (arrivals.count.load() < records_per_turn && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
    host_thread.join();
    if (arrivals.count.load() != records_per_turn) {
        fail(std::string(side_names[side]) + ": " + std::to_string(arrivals.count.load()) + " of " +
             std::to_string(records_per_turn) + " records arrived");
    }
    const double capture_cpu = quarrow::bench::thread_cpu_seconds(session.capture_thread) - capture_before;
    const auto median_us = [](const std::vector<Clock::time_point>& from,
                              const std::vector<Clock::time_point>& to) {
        std::vector<double> spans;
        spans.reserve(records_per_turn);
        for (std::size_t i = 0; i < records_per_turn; ++i) {
            spans.push_back(std::chrono::duration<double, std::micro>(to[i] - from[i]).count());
        }
        return quarrow::bench::percentiles(spans).median;
    };
    Turn turn;
    turn.cpu_us_per_record =
        (capture_cpu + (side == exchange ? host_cpu : 0.0)) * 1e6 / static_cast<double>(records_per_turn);
    turn.median_latency_us = median_us(produced, arrivals.at);
    turn.produce_us = median_us(produced, production_returned);
    turn.to_read_us = median_us(produced, read_asked.at);
    turn.read_us = median_us(read_asked.at, read_answered.at);
    turn.examine_us = median_us(read_answered.at, send_asked.at);
    turn.send_us = median_us(send_asked.at, arrivals.at);
    turn.host_wakeups = wakeups;
    return turn;
}

} // namespace

int main() {
    const quarrow::bench::PrivateMachine machine;
    driver_double::install();
    driver_double::set_request_recording(false);
    driver::DriverOperations stamping = driver_double::operations();
    stamping.device_io_control = &stamping_io_control;
    driver::install_driver_operations(stamping);
    driver_double::add_device({driver::mouse_family, mouse_source, 90, {}, 4, true});

    Host host;
    host.call("initialize");
    const auto found = capture::find_session(1);
    if (found.failed()) {
        fail("no interception context: " + found.failure().text);
    }
    const std::shared_ptr<capture::Session>& session = found.value();

    std::vector<Turn> turns[side_count];
    for (int round = 0; round < turns_per_side; ++round) {
        // The side that goes first moves along each round.
        for (int k = 0; k < side_count; ++k) {
            const auto side = static_cast<Side>((round + k) % side_count);
            turns[side].push_back(run_turn(host, *session, side));
        }
    }

    // Each ratio is the median of the rounds' ratios: the turns of one round are adjacent, so each ratio
    // meets one load on both of its sides.
    const auto ratio = [&](Side side, Side baseline, double Turn::*figure) {
        std::vector<double> ratios;
        ratios.reserve(turns_per_side);
        for (int round = 0; round < turns_per_side; ++round) {
            ratios.push_back(turns[side][round].*figure / (turns[baseline][round].*figure));
        }
        return median_of(ratios);
    };
    std::uint64_t wakeups[side_count] = {};
    std::printf("one mouse at %d records/s, %d turns of %zu records per side, in alternating turns:\n", rate,
                turns_per_side, records_per_turn);
    for (int side = 0; side < side_count; ++side) {
        std::vector<double> cpus;
        std::vector<double> medians;
        for (const Turn& turn : turns[side]) {
            cpus.push_back(turn.cpu_us_per_record);
            medians.push_back(turn.median_latency_us);
            wakeups[side] += turn.host_wakeups;
        }
        std::printf("  %-20s CPU %.2f us per record, median latency %.1f us, host wake-ups %llu (medians of "
                    "the turns)\n",
                    side_names[side], median_of(cpus), median_of(medians),
                    static_cast<unsigned long long>(wakeups[side]));
        if (side == forwarding || side == remapped) {
            const auto stretch = [&](double Turn::*figure) {
                std::vector<double> values;
                for (const Turn& turn : turns[side]) {
                    values.push_back(turn.*figure);
                }
                return median_of(values);
            };
            std::printf(
                "    its way: production to the read asked %.1f us (the producer's own call %.1f us), "
                "the read %.1f us, on to the send asked %.1f us, the send %.1f us\n",
                stretch(&Turn::to_read_us), stretch(&Turn::produce_us), stretch(&Turn::read_us),
                stretch(&Turn::examine_us), stretch(&Turn::send_us));
        }
    }
    const double records = static_cast<double>(records_per_turn) * turns_per_side;
    // The floor: forwarding costs what one wake-up of a sleeping thread costs.
    print_goal("forwarding_median_latency_vs_bare_handoff",
               ratio(forwarding, handoff, &Turn::median_latency_us), Bound::at_most, 1.1);
    print_goal("forwarding_cpu_vs_bare_handoff", ratio(forwarding, handoff, &Turn::cpu_us_per_record),
               Bound::at_most, 1.3);
    // A remap against forwarding, and against the host loop that it spares (the host's whole thread).
    print_goal("rules_remapped_cpu_vs_forwarding", ratio(remapped, forwarding, &Turn::cpu_us_per_record),
               Bound::at_most, 1.2);
    print_goal("rules_remapped_median_latency_vs_forwarding",
               ratio(remapped, forwarding, &Turn::median_latency_us), Bound::at_most, 1.2);
    print_goal("rules_remapped_cpu_vs_exchange", ratio(remapped, exchange, &Turn::cpu_us_per_record),
               Bound::at_most, 0.3);
    print_goal("rules_remapped_host_wakeups_per_record", static_cast<double>(wakeups[remapped]) / records,
               Bound::at_most, 0.0);
    host.call("close");
    driver_double::install();
    return 0;
}
