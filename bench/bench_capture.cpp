// The capture path, measured against what it is built from, in the same run:
//  1. latency of a captured stroke, from the driver double producing it to a host thread's
//     context_receive returning with it, against a bare chain of two condition-variable hand-offs
//     (producer to a middle thread to the waiter), which is what the path is made of: the double's event
//     wakes the capture thread, the session's condition variable wakes the host (goals: median at most
//     1.3 times, 99th percentile at most 2 times);
//  2. forwarding with no filter set, records per second against the double's own cost of a count-1
//     send, and the capture thread's allocations per forwarded record;
//  3. live streams, one record at a time at a fixed rate, captured and sent on by a host loop through
//     the JSON exports: the CPU time per record of the host's calls and of the capture thread (thread
//     CPU clocks; the simulated kernel's work on those threads included) against two bare hand-offs
//     driven at the same rate in turns beside it (the wake-ups of the middle and the waiting thread are
//     what a record costs at least), the JSON calls per record and
//     the latency from production to the host's receive (50th, 99th and 99.9th percentiles); an 8 kHz
//     mouse stream, and 10 keyboards with 10 mice at 50,000 records/s in all against one mouse at the
//     same total rate.
// Each pair is measured in alternating turns, so that a change of load on the machine weighs on both
// sides alike. Ratios are printed, never asserted. Arguments name the parts to run (latency, forwarding,
// streams, or sustained: the 8 kHz stream through the "exchange" loop alone); without any, the first
// three run.

#include "allocation_counter.hpp"
#include "bench_support.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/session.hpp"
#include "codec/strokes.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"
#include "errors/last_error.hpp"

#include <rezozaviverAdadARA.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace capture = quarrow::capture;
namespace driver = quarrow::driver;
namespace driver_double = quarrow::driver_double;

double nanoseconds(Clock::duration span) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count());
}

std::int64_t stamp() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Before each hand-off the signalling side spins this long, so that the threads on the other side have
// long since blocked in their waits: every latency sample, of the bare hand-offs and of the capture path
// alike, is the wake-up of a blocked thread, never a thread that happened not to have gone to sleep yet.
constexpr auto pause_before_sample = std::chrono::microseconds(50);

void spin_for(Clock::duration span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
    }
}

void spin_until(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_acquire)) {
    }
}

using quarrow::bench::Bound;
using quarrow::bench::median_of;
using quarrow::bench::Percentiles;
using quarrow::bench::percentiles;
using quarrow::bench::print_goal;

driver::KeyboardInputRecord key(std::uint32_t source, std::uint32_t serial) {
    driver::KeyboardInputRecord record{};
    record.source_id = source;
    record.make_code = 30;
    record.extra_information = serial;
    return record;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, quarrow::errors::last_error_message());
    std::exit(1);
}

// A bare hand-off: one thread stamps the time and notifies, the other wakes from its wait.
class ConditionVariableHandoff {
public:
    ConditionVariableHandoff() : waiter_([this] { run(); }) {}
    ConditionVariableHandoff(const ConditionVariableHandoff&) = delete;
    ConditionVariableHandoff& operator=(const ConditionVariableHandoff&) = delete;
    ~ConditionVariableHandoff() {
        {
            const std::lock_guard held(lock_);
            quit_ = true;
            flag_ = true;
        }
        ready_.notify_one();
        waiter_.join();
    }

    double sample() {
        spin_for(pause_before_sample);
        done_.store(false);
        {
            const std::lock_guard held(lock_);
            sent_ = stamp();
            flag_ = true;
        }
        ready_.notify_one();
        spin_until(done_);
        return latency_;
    }

private:
    void run() {
        std::unique_lock held(lock_);
        for (;;) {
            ready_.wait(held, [this] { return flag_; });
            if (quit_) {
                return;
            }
            latency_ = static_cast<double>(stamp() - sent_);
            flag_ = false;
            done_.store(true, std::memory_order_release);
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    bool flag_ = false;
    bool quit_ = false;
    std::int64_t sent_ = 0;
    double latency_ = 0;
    std::atomic<bool> done_{false};
    std::thread waiter_;
};

// Two bare hand-offs in a row: the producer stamps the time and notifies a middle thread, which wakes
// and notifies the waiter, which wakes. The capture path has the same shape: the double's event wakes
// the capture thread, which queues the stroke and wakes the host's wait.
class TwoHandoffChain {
public:
    TwoHandoffChain() : middle_([this] { relay(); }), waiter_([this] { run(); }) {}
    TwoHandoffChain(const TwoHandoffChain&) = delete;
    TwoHandoffChain& operator=(const TwoHandoffChain&) = delete;
    ~TwoHandoffChain() {
        {
            const std::lock_guard held(first_lock_);
            quit_ = true;
            first_flag_ = true;
        }
        first_.notify_one();
        middle_.join();
        waiter_.join();
    }

    double sample() {
        spin_for(pause_before_sample);
        done_.store(false);
        {
            const std::lock_guard held(first_lock_);
            sent_ = stamp();
            first_flag_ = true;
        }
        first_.notify_one();
        spin_until(done_);
        return latency_;
    }

    // CPU time of the middle thread and the waiter so far.
    double cpu() {
        return quarrow::bench::thread_cpu_seconds(middle_) + quarrow::bench::thread_cpu_seconds(waiter_);
    }

private:
    void relay() {
        std::unique_lock held(first_lock_);
        for (;;) {
            first_.wait(held, [this] { return first_flag_; });
            first_flag_ = false;
            const bool quit = quit_;
            {
                const std::lock_guard next(second_lock_);
                second_flag_ = true;
                second_quit_ = quit;
            }
            second_.notify_one();
            if (quit) {
                return;
            }
        }
    }

    void run() {
        std::unique_lock held(second_lock_);
        for (;;) {
            second_.wait(held, [this] { return second_flag_; });
            if (second_quit_) {
                return;
            }
            latency_ = static_cast<double>(stamp() - sent_);
            second_flag_ = false;
            done_.store(true, std::memory_order_release);
        }
    }

    std::mutex first_lock_;
    std::condition_variable first_;
    bool first_flag_ = false;
    bool quit_ = false;
    std::int64_t sent_ = 0;
    std::mutex second_lock_;
    std::condition_variable second_;
    bool second_flag_ = false;
    bool second_quit_ = false;
    double latency_ = 0;
    std::atomic<bool> done_{false};
    std::thread middle_;
    std::thread waiter_;
};

// The platform's own event hand-off: one thread sets an auto-reset event that another waits for, as the
// double wakes the capture thread.
class EventHandoff {
public:
    EventHandoff() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), waiter_([this] { run(); }) {}
    EventHandoff(const EventHandoff&) = delete;
    EventHandoff& operator=(const EventHandoff&) = delete;
    ~EventHandoff() {
        quit_ = true;
        SetEvent(event_);
        waiter_.join();
        CloseHandle(event_);
    }

    double sample() {
        spin_for(pause_before_sample);
        done_.store(false);
        set_at_.store(stamp());
        SetEvent(event_);
        spin_until(done_);
        return latency_;
    }

private:
    void run() {
        for (;;) {
            WaitForSingleObject(event_, INFINITE);
            if (quit_.load()) {
                return;
            }
            latency_ = static_cast<double>(stamp() - set_at_.load());
            done_.store(true, std::memory_order_release);
        }
    }

    HANDLE event_;
    std::atomic<std::int64_t> set_at_{0};
    std::atomic<bool> quit_{false};
    double latency_ = 0;
    std::atomic<bool> done_{false};
    std::thread waiter_;
};

// From the double producing a selected stroke to a host thread's context_receive returning with it, after
// a context_wait that blocked until it came.
class CapturedStroke {
public:
    CapturedStroke()
        : context_(start()), session_((capture::find_session(context_)).value()), host_([this] { run(); }) {}
    CapturedStroke(const CapturedStroke&) = delete;
    CapturedStroke& operator=(const CapturedStroke&) = delete;
    ~CapturedStroke() {
        quit_ = true;
        // Ends the host's wait, which then fails.
        capture::context_cancel(context_);
        host_.join();
        session_.reset();
        capture::context_destroy(context_);
    }

    double sample() {
        spin_for(pause_before_sample);
        done_.store(false);
        produced_at_.store(stamp());
        driver_double::produce_keyboard(key(7, serial_++));
        spin_until(done_);
        return latency_;
    }

    // CPU time of the host thread and the capture thread so far.
    double cpu() {
        return quarrow::bench::thread_cpu_seconds(host_) +
               quarrow::bench::thread_cpu_seconds(session_->capture_thread);
    }

private:
    static capture::InterceptionContext start() {
        driver_double::reset();
        driver_double::set_request_recording(false);
        driver_double::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
        const capture::InterceptionContext context = capture::context_create();
        if (context == 0) {
            fail("cannot create a context");
        }
        capture::context_set_filter(context, &capture::is_keyboard_device, 0xFFFF);
        return context;
    }

    void run() {
        quarrow::codec::KeyboardStroke stroke{};
        for (;;) {
            const std::int32_t device = capture::context_wait(context_, INFINITE);
            if (quit_.load()) {
                return;
            }
            if (device != 1 || capture::context_receive(context_, 1, &stroke, 1) != 1) {
                fail("wait failed");
            }
            latency_ = static_cast<double>(stamp() - produced_at_.load());
            done_.store(true, std::memory_order_release);
        }
    }

    capture::InterceptionContext context_;
    std::shared_ptr<capture::Session> session_;
    std::uint32_t serial_ = 0;
    std::atomic<std::int64_t> produced_at_{0};
    std::atomic<bool> quit_{false};
    double latency_ = 0;
    std::atomic<bool> done_{false};
    std::thread host_;
};

void latency() {
    constexpr int rounds = 10;
    constexpr int samples_per_round = 500;
    std::vector<double> one_handoff;
    std::vector<double> two_handoffs;
    std::vector<double> event;
    std::vector<double> captured;
    double two_cpu = 0;
    double path_cpu = 0;
    {
        ConditionVariableHandoff one;
        TwoHandoffChain two;
        EventHandoff platform;
        CapturedStroke path;
        for (int round = 0; round < rounds; ++round) {
            // The order of the four kinds rotates from round to round.
            for (int kind = 0; kind < 4; ++kind) {
                switch ((round + kind) % 4) {
                case 0: {
                    const double before = two.cpu();
                    for (int i = 0; i < samples_per_round; ++i) {
                        two_handoffs.push_back(two.sample());
                    }
                    two_cpu += two.cpu() - before;
                    break;
                }
                case 1: {
                    const double before = path.cpu();
                    for (int i = 0; i < samples_per_round; ++i) {
                        captured.push_back(path.sample());
                    }
                    path_cpu += path.cpu() - before;
                    break;
                }
                case 2:
                    for (int i = 0; i < samples_per_round; ++i) {
                        one_handoff.push_back(one.sample());
                    }
                    break;
                default:
                    for (int i = 0; i < samples_per_round; ++i) {
                        event.push_back(platform.sample());
                    }
                    break;
                }
            }
        }
    }
    const Percentiles path = percentiles(captured);
    const Percentiles two = percentiles(two_handoffs);
    const Percentiles one = percentiles(one_handoff);
    const Percentiles platform = percentiles(event);
    const auto line = [](const char* what, const Percentiles& figures) {
        std::printf("%-58s median %6.1f us, p99 %7.1f us, p99.9 %7.1f us\n", what, figures.median / 1000.0,
                    figures.p99 / 1000.0, figures.p999 / 1000.0);
    };
    line("captured stroke, produced to context_receive returning:", path);
    line("two bare condition-variable hand-offs in a row:", two);
    line("one bare condition-variable hand-off:", one);
    line("one event hand-off of the platform (SetEvent to a waiter):", platform);
    std::printf("ratio to the two hand-offs: median %.2f, p99 %.2f (each sample wakes blocked threads)\n\n",
                path.median / two.median, path.p99 / two.p99);
    const double samples = static_cast<double>(captured.size());
    std::printf(
        "CPU per sample on the woken threads: captured path %.1f us (host and capture thread), two bare "
        "hand-offs %.1f us (middle and waiting thread): %.2f times\n\n",
        path_cpu / samples * 1e6, two_cpu / samples * 1e6, path_cpu / two_cpu);
    print_goal("latency_median_vs_two_handoffs", path.median / two.median, Bound::at_most, 1.3);
    print_goal("latency_p99_vs_two_handoffs", path.p99 / two.p99, Bound::at_most, 2.0);
    std::printf("\n");
}

// A fresh double whose system log has storage for `records` already: the log is grown once with records
// that nobody captures, and the reset empties it and keeps its storage. A log that grows during a
// measurement copies all it holds each time, inside whichever request meets it.
void fresh_double_with_room(std::uint32_t records) {
    driver_double::reset();
    for (std::uint32_t i = 0; i < records; ++i) {
        driver_double::produce_keyboard(key(1, i));
    }
    driver_double::reset();
    driver_double::set_request_recording(false);
}

// Selects the second keyboard alone.
bool is_second_keyboard(std::int32_t device) noexcept {
    return device == 2;
}

// Forwarding against the double's own count-1 send, in alternating turns.
// A forwarding turn fills the double's keyboard queue while it holds the session's io_lock, as a host's
// send would, so that the capture thread cannot read yet: producing the records is not timed. The turn
// is timed from releasing the lock until a host's context_wait returns with the turn's last record,
// which comes from a second keyboard whose filter selects it (the first has no filter): by then every
// other record of the turn has been read and forwarded, in order. Each turn also holds two thread
// wake-ups that have nothing to do with forwarding (the capture thread's, blocked on io_lock, and the
// host's at the end), so full turns and half turns are timed alike, and the cost of a record is the
// difference of their medians over the difference of their records: the wake-ups cancel out. A send
// turn issues count-1 sends of a keyboard record straight to the double.
class Forwarding {
public:
    static constexpr std::uint32_t full_turn = 8192; // the double's queue limit per family
    static constexpr std::uint32_t half_turn = full_turn / 2;

    // Room in the double's system log for this many turns of each kind.
    explicit Forwarding(int turns) {
        // Every record of the measurement stays in the double's system log, so that what is counted is
        // the capture path's own allocations, not those of the simulated system's bookkeeping.
        fresh_double_with_room(static_cast<std::uint32_t>(turns) * (2 * full_turn + half_turn) + 1024);
        driver_double::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
        driver_double::add_device({driver::keyboard_family, 8, 80, {}, 4, true});
        context_ = capture::context_create();
        if (context_ == 0) {
            fail("cannot create a context");
        }
        capture::context_set_filter(context_, &is_second_keyboard, 0xFFFF);
        session_ = (capture::find_session(context_)).value();
        device_ = operations_.create_file(WIDE("\\\\.\\QuarrowKeyboardMouse"), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;
    ~Forwarding() {
        operations_.close_handle(device_);
        session_.reset();
        capture::context_destroy(context_);
        (void)driver_double::take_system_log();
    }

    // Nanoseconds per send of one send turn.
    double send_turn() {
        driver::KeyboardInputRecord record = key(7, 0);
        driver::SendReply reply{};
        DWORD returned = 0;
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < full_turn; ++i) {
            operations_.device_io_control(device_, driver::IOCTL_SEND_KEYBOARD, &record, sizeof record,
                                          &reply, sizeof reply, &returned, nullptr);
        }
        return nanoseconds(Clock::now() - start) / full_turn;
    }

    // Nanoseconds of one forwarding turn of `records` (the last one queued, the others forwarded); adds
    // the capture thread's allocations meanwhile.
    double forwarding_turn(std::uint32_t records, std::uint64_t& allocations) {
        // This thread's own allocations are left out: what is counted is the capture thread's.
        const quarrow::bench::UncountedThread driving;
        const std::size_t logged = driver_double::system_log_size();
        Clock::time_point start;
        std::uint64_t allocated_before = 0;
        {
            const std::lock_guard io(session_->io_lock);
            for (std::uint32_t i = 0; i + 1 < records; ++i) {
                driver_double::produce_keyboard(key(7, i));
            }
            driver_double::produce_keyboard(key(8, records));
            allocated_before = quarrow::bench::allocations();
            start = Clock::now();
        }
        if (capture::context_wait(context_, INFINITE) != 2) {
            fail("forwarding turn");
        }
        const auto end = Clock::now();
        allocations += quarrow::bench::allocations() - allocated_before;
        quarrow::codec::KeyboardStroke marker{};
        capture::context_receive(context_, 2, &marker, 1);
        const std::size_t delivered = driver_double::system_log_size() - logged;
        if (delivered != records - 1 || marker.information != records) {
            std::fprintf(stderr, "a forwarding turn delivered %zu records\n", delivered);
            std::exit(1);
        }
        forwarded_ += delivered;
        return nanoseconds(end - start);
    }

    std::uint64_t forwarded() const { return forwarded_; }

    static std::uint64_t reads() {
        std::uint64_t reads = 0;
        for (const auto& view : driver_double::contexts()) {
            reads += view.reads_completed;
        }
        return reads;
    }

private:
    capture::InterceptionContext context_ = 0;
    std::shared_ptr<capture::Session> session_;
    driver::DriverOperations operations_ = driver_double::operations();
    HANDLE device_ = nullptr;
    std::uint64_t forwarded_ = 0;
};

void forwarding() {
    constexpr int turns = 60;
    Forwarding bench(turns + 1);
    // A first turn of each kind warms up both paths and is not counted: the machine's lines of waiters
    // and the session's queue get their storage there.
    std::uint64_t allocations = 0;
    bench.forwarding_turn(Forwarding::full_turn, allocations);
    bench.forwarding_turn(Forwarding::half_turn, allocations);
    bench.send_turn();
    allocations = 0;
    const std::uint64_t forwarded_before = bench.forwarded();
    const std::uint64_t reads_before = Forwarding::reads();

    std::vector<double> full_ns;
    std::vector<double> half_ns;
    std::vector<double> send_ns;
    for (int turn = 0; turn < turns; ++turn) {
        // The order of the three kinds rotates from turn to turn.
        for (int kind = 0; kind < 3; ++kind) {
            switch ((turn + kind) % 3) {
            case 0:
                full_ns.push_back(bench.forwarding_turn(Forwarding::full_turn, allocations));
                break;
            case 1:
                half_ns.push_back(bench.forwarding_turn(Forwarding::half_turn, allocations));
                break;
            default:
                send_ns.push_back(bench.send_turn());
                break;
            }
        }
    }
    const auto reads = static_cast<double>(Forwarding::reads() - reads_before);
    const auto forwarded = static_cast<double>(bench.forwarded() - forwarded_before);

    const double full = median_of(full_ns);
    const double half = median_of(half_ns);
    const double forward = (full - half) / (Forwarding::full_turn - Forwarding::half_turn);
    const double send = median_of(send_ns);
    std::printf("forwarding with no filter: %.0f records/s (%.1f ns each; medians of %d turns: %u records in "
                "%.0f us, %u in %.0f us)\n",
                1e9 / forward, forward, turns, Forwarding::full_turn, full / 1000.0, Forwarding::half_turn,
                half / 1000.0);
    std::printf("the double's count-1 send alone: %.0f sends/s (%.1f ns each)\n", 1e9 / send, send);
    // The goal of forwarding is kept as instruction counts (callgrind_counts.py): times of the two
    // sides vary with the machine's load far more than the counts do.
    std::printf("ratio of a send to a forwarded record: %.2f\n", send / forward);
    std::printf(
        "capture thread allocations: %.5f per forwarded record, %.4f per read of up to 256 records\n"
        "  (%llu over %.0f forwarded records and %.0f reads; each turn also queues its last record)\n\n",
        static_cast<double>(allocations) / forwarded, static_cast<double>(allocations) / reads,
        static_cast<unsigned long long>(allocations), forwarded, reads);
}

// A JSON host as a script host would be: each request dumped from a JSON value, each answer parsed and
// released. It counts its calls and the CPU time of its thread inside the library's exports.
class JsonHost {
public:
    JsonHost() {
        if (node_quarrow_json_open(&session_) != 0) {
            fail("cannot open a session");
        }
    }
    ~JsonHost() { node_quarrow_json_close(session_); }
    JsonHost(const JsonHost&) = delete;
    JsonHost& operator=(const JsonHost&) = delete;

    // The answer's "result"; a failure answer ends the program.
    nlohmann::json call(const nlohmann::json& request) {
        const std::string text = request.dump();
        const double before = quarrow::bench::thread_cpu_seconds();
        char* answer = node_quarrow_json_call(session_, text.data(), static_cast<std::uint32_t>(text.size()));
        std::string copy = answer != nullptr ? answer : "";
        node_quarrow_json_free(answer);
        library_cpu_ += quarrow::bench::thread_cpu_seconds() - before;
        ++calls_;
        nlohmann::json parsed = nlohmann::json::parse(copy);
        if (!parsed.value("ok", false)) {
            std::fprintf(stderr, "%s answered %s\n", text.c_str(), copy.c_str());
            std::exit(1);
        }
        return parsed["result"];
    }

    std::uint64_t calls() const { return calls_; }
    double library_cpu() const { return library_cpu_; }

private:
    std::uint64_t session_ = 0;
    std::uint64_t calls_ = 0;
    double library_cpu_ = 0;
};

// One producing device of a stream.
struct Source {
    std::uint32_t family;
    std::uint32_t source_id;
};

// The host loop: "wait", then "receive" of the device it names, then "send" of what came back to that
// device; three calls per wake-up, one device per round.
class DeviceLoop {
public:
    static constexpr const char* name = "wait/receive/send";

    // Runs one round; hands every received stroke, with its device, to `received`.
    template <typename Received> void round(JsonHost& host, Received received) {
        const int device =
            host.call({{"operation", "wait"}, {"arguments", {{"timeout", 10}}}})["device"].get<int>();
        if (device == 0) {
            return;
        }
        nlohmann::json strokes = host.call(
            {{"operation", "receive"}, {"arguments", {{"device", device}, {"limit", 1024}}}})["strokes"];
        for (const auto& stroke : strokes) {
            received(device, stroke);
        }
        if (!strokes.empty()) {
            sent_ +=
                host.call({{"operation", "send"},
                           {"arguments", {{"device", device}, {"strokes", std::move(strokes)}}}})["accepted"]
                    .get<std::uint64_t>();
        }
    }
    void finish(JsonHost&) {}
    std::uint64_t sent() const { return sent_; }

private:
    std::uint64_t sent_ = 0;
};

// The host loop on the operations for high rates: one "exchange" per wake-up sends on what the previous
// one took and waits for and takes the next strokes of all devices.
class ExchangeLoop {
public:
    static constexpr const char* name = "exchange";

    template <typename Received> void round(JsonHost& host, Received received) {
        nlohmann::json result =
            host.call({{"operation", "exchange"},
                       {"arguments", {{"strokes", std::move(pending_)}, {"timeout", 10}, {"limit", 1024}}}});
        sent_ += result["accepted"].get<std::uint64_t>();
        pending_ = std::move(result["strokes"]);
        for (const auto& entry : pending_) {
            received(entry["device"].get<int>(), entry["stroke"]);
        }
    }
    // Sends on what the last round took.
    void finish(JsonHost& host) {
        if (!pending_.empty()) {
            sent_ += host.call({{"operation", "send_all"},
                                {"arguments", {{"strokes", std::move(pending_)}}}})["accepted"]
                         .get<std::uint64_t>();
        }
    }
    std::uint64_t sent() const { return sent_; }

private:
    nlohmann::json pending_ = nlohmann::json::array();
    std::uint64_t sent_ = 0;
};

struct StreamFigures {
    std::uint64_t produced = 0;
    std::uint64_t received = 0;
    std::uint64_t sent_on = 0;
    std::size_t reached_system = 0;
    bool queued_at_end = false;
    double host_library_us = 0; // per record: the host thread's CPU inside the exports
    double host_thread_us = 0;  // per record: the host thread's CPU in all, its own JSON work included
    double capture_us = 0;      // per record: the capture thread's CPU
    double calls_per_record = 0;
    Percentiles latency; // nanoseconds, production to the host's receive
};

// `rate` records per second in all for `seconds`, produced one at a time by the sources in turn, every
// one selected by its device's filter (keyboard key-downs, mouse movements) and sent on by the host.
template <typename Loop>
StreamFigures run_stream(const std::vector<Source>& sources, int rate, double seconds) {
    const auto total = static_cast<std::size_t>(rate * seconds);
    // Room for every record that the host sends on (see fresh_double_with_room).
    fresh_double_with_room(static_cast<std::uint32_t>(total + 1024));
    bool keyboards = false;
    bool mice = false;
    for (const Source& source : sources) {
        driver_double::add_device({source.family, source.source_id, source.source_id * 10, {}, 4, true});
        (source.family == driver::keyboard_family ? keyboards : mice) = true;
    }
    StreamFigures figures;
    {
        JsonHost host;
        if (keyboards) {
            host.call(
                {{"operation", "set_filter"}, {"arguments", {{"kind", "keyboard"}, {"filter", 0xFFFF}}}});
        }
        if (mice) {
            host.call({{"operation", "set_filter"}, {"arguments", {{"kind", "mouse"}, {"filter", 0x1000}}}});
        }
        const std::uint64_t calls_before = host.calls();
        const double library_before = host.library_cpu();

        std::vector<Clock::time_point> produced(total);
        std::vector<double> latencies(total, -1.0);
        std::atomic<bool> done{false};
        double producer_cpu = 0;
        const double process_before = quarrow::bench::process_cpu_seconds();
        const double host_before = quarrow::bench::thread_cpu_seconds();
        std::thread producer([&] {
            const double cpu_before = quarrow::bench::thread_cpu_seconds();
            const auto start = Clock::now();
            for (std::size_t i = 0; i < total; ++i) {
                const auto due = start + std::chrono::nanoseconds(
                                             static_cast<std::int64_t>(1e9 * static_cast<double>(i) / rate));
                while (Clock::now() < due) {
                    std::this_thread::yield();
                }
                const Source& source = sources[i % sources.size()];
                produced[i] = Clock::now();
                if (source.family == driver::keyboard_family) {
                    driver_double::produce_keyboard(key(source.source_id, static_cast<std::uint32_t>(i)));
                } else {
                    driver::MouseInputRecord record{};
                    record.source_id = source.source_id;
                    record.last_x = 1;
                    record.extra_information = static_cast<std::uint32_t>(i);
                    driver_double::produce_mouse(record);
                }
            }
            producer_cpu = quarrow::bench::thread_cpu_seconds() - cpu_before;
            done = true;
        });
        Loop loop;
        std::uint64_t received = 0;
        const auto note = [&](int, const nlohmann::json& stroke) {
            const auto serial = stroke["information"].get<std::size_t>();
            latencies[serial] = nanoseconds(Clock::now() - produced[serial]);
            ++received;
        };
        // `note` counts `received` from inside loop.round; the check cannot see through the callback.
        while (received < total) { // NOLINT(bugprone-infinite-loop)
            const bool finished = done.load();
            const std::uint64_t before = received;
            loop.round(host, note);
            if (finished && received == before) {
                break;
            }
        }
        loop.finish(host);
        producer.join();
        const double host_cpu = quarrow::bench::thread_cpu_seconds() - host_before;
        const double process_cpu = quarrow::bench::process_cpu_seconds() - process_before;
        const auto records = static_cast<double>(total);
        figures.produced = total;
        figures.received = received;
        figures.sent_on = loop.sent();
        figures.host_library_us = (host.library_cpu() - library_before) / records * 1e6;
        figures.host_thread_us = host_cpu / records * 1e6;
        // The process's three busy threads are the producer, the host and the capture thread.
        figures.capture_us = (process_cpu - producer_cpu - host_cpu) / records * 1e6;
        figures.calls_per_record = static_cast<double>(host.calls() - calls_before) / records;
        figures.queued_at_end =
            host.call({{"operation", "wait"}, {"arguments", {{"timeout", 20}}}})["device"].get<int>() != 0;
        std::vector<double> measured;
        for (const double latency : latencies) {
            if (latency >= 0) {
                measured.push_back(latency);
            }
        }
        figures.latency = percentiles(measured);
    }
    for (const auto& record : driver_double::take_system_log()) {
        figures.reached_system += record.origin == driver_double::SystemRecord::Origin::sent ? 1 : 0;
    }
    return figures;
}

void print_stream(const char* what, const char* loop, const StreamFigures& figures) {
    std::printf("%s through a JSON %s loop:\n", what, loop);
    std::printf("  produced %llu, received %llu, sent on %llu, reached the system %zu, lost %llu, queued at "
                "the end: %s\n",
                static_cast<unsigned long long>(figures.produced),
                static_cast<unsigned long long>(figures.received),
                static_cast<unsigned long long>(figures.sent_on), figures.reached_system,
                static_cast<unsigned long long>(figures.produced - figures.received),
                figures.queued_at_end ? "yes" : "none");
    std::printf("  CPU per record: %.1f us in all (host's calls %.1f us, capture thread %.1f us; the host "
                "thread in all %.1f us with its own JSON work); %.2f JSON calls per record\n",
                figures.host_library_us + figures.capture_us, figures.host_library_us, figures.capture_us,
                figures.host_thread_us, figures.calls_per_record);
    std::printf(
        "  latency from production to the host's receive: median %.1f us, 99th percentile %.1f us, 99.9th "
        "percentile %.1f us\n",
        figures.latency.median / 1000.0, figures.latency.p99 / 1000.0, figures.latency.p999 / 1000.0);
}

// The CPU per record of two bare hand-offs in a row (the middle and the waiting thread), driven at
// `rate` as the streams' producer drives the double: what one stream record's wake-ups cost at least.
double paced_two_handoffs_us(int rate, double seconds) {
    TwoHandoffChain two;
    const auto total = static_cast<std::size_t>(rate * seconds);
    const double before = two.cpu();
    const auto start = Clock::now();
    for (std::size_t i = 0; i < total; ++i) {
        const auto due =
            start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(i) / rate));
        while (Clock::now() < due) {
            std::this_thread::yield();
        }
        (void)two.sample();
    }
    return (two.cpu() - before) / static_cast<double>(total) * 1e6;
}

// The goals hold for the loop on the operations for high rates.
template <typename Loop> void streams(bool goals) {
    const std::vector<Source> one_mouse = {{driver::mouse_family, 9}};
    // The 8 kHz stream in turns of 2.5 s, each beside a turn of two bare hand-offs at the same rate, the
    // side that goes first alternating; the CPU ratio is the median of the pairs' ratios.
    constexpr int stream_pairs = 4;
    std::vector<double> cpu_ratios;
    std::vector<double> handoff_us;
    StreamFigures mouse;
    for (int pair = 0; pair < stream_pairs; ++pair) {
        double chain = 0;
        for (const bool stream_turn : {pair % 2 == 0, pair % 2 == 1}) {
            if (stream_turn) {
                mouse = run_stream<Loop>(one_mouse, 8000, 2.5);
            } else {
                chain = paced_two_handoffs_us(8000, 2.5);
            }
        }
        handoff_us.push_back(chain);
        cpu_ratios.push_back((mouse.host_library_us + mouse.capture_us) / chain);
    }
    print_stream("8,000 mouse records/s, the last of 4 turns of 2.5 s", Loop::name, mouse);
    const double stream_vs_handoffs = median_of(cpu_ratios);
    std::printf(
        "  CPU per record against two bare hand-offs at the same rate (%.1f us, median of the turns): "
        "%.2f times (median of %d pairs)\n",
        median_of(handoff_us), stream_vs_handoffs, stream_pairs);

    std::vector<Source> twenty;
    for (std::uint32_t i = 0; i < 10; ++i) {
        twenty.push_back({driver::keyboard_family, 101 + i});
        twenty.push_back({driver::mouse_family, 201 + i});
    }
    // Pairs of adjacent runs, one of each side, the side that goes first alternating: the ratio of each
    // pair's medians meets the same load on both sides, and the median of the pairs' ratios is taken.
    constexpr int pairs = 5;
    std::vector<double> ratios;
    std::vector<double> one_medians;
    std::vector<double> many_medians;
    for (int pair = 0; pair < pairs; ++pair) {
        double medians[2] = {};
        for (const bool many_turn : {pair % 2 == 1, pair % 2 == 0}) {
            const StreamFigures figures = run_stream<Loop>(many_turn ? twenty : one_mouse, 50000, 1.0);
            medians[many_turn ? 1 : 0] = figures.latency.median;
            if (pair == pairs - 1) {
                print_stream(many_turn ? "10 keyboards and 10 mice, 50,000 records/s in all, for 1 s"
                                       : "one mouse, 50,000 records/s, for 1 s",
                             Loop::name, figures);
            }
        }
        one_medians.push_back(medians[0]);
        many_medians.push_back(medians[1]);
        ratios.push_back(medians[1] / medians[0]);
    }
    const double many_vs_one = median_of(ratios);
    std::printf("  20 devices against one at 50,000 records/s: median latency %.2f times (median of %d pairs "
                "of runs; medians of the runs: one device %.0f us, 20 devices %.0f us)\n\n",
                many_vs_one, pairs, median_of(one_medians) / 1000.0, median_of(many_medians) / 1000.0);
    if (goals) {
        // The host's calls and the capture thread, against the two wake-ups a record makes at least.
        print_goal("stream_8khz_cpu_vs_two_handoffs", stream_vs_handoffs, Bound::at_most, 2.0);
        print_goal("stream_8khz_json_calls_per_record", mouse.calls_per_record, Bound::at_most, 1.2);
        print_goal("stream_20_devices_median_vs_one", many_vs_one, Bound::at_most, 1.5);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const quarrow::bench::PrivateMachine machine;
    driver_double::install();
    const auto wanted = [&](const char* part) {
        if (argc < 2) {
            return true;
        }
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], part) == 0) {
                return true;
            }
        }
        return false;
    };
    if (wanted("latency")) {
        latency();
    }
    if (wanted("forwarding")) {
        forwarding();
    }
    if (wanted("streams")) {
        streams<DeviceLoop>(false);
        streams<ExchangeLoop>(true);
    } else if (wanted("sustained")) {
        // The 8 kHz stream through the "exchange" loop alone, the loop that the Node package runs, which
        // the package's benchmark takes as its baseline: both sides are timed where the strokes reach the
        // host's handler (here `received`, called as the exchange returns them).
        print_stream("8,000 mouse records/s for 10 s", ExchangeLoop::name,
                     run_stream<ExchangeLoop>({{driver::mouse_family, 9}}, 8000, 10.0));
    }
    return 0;
}
