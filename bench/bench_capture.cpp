// The capture path, measured against what it is built from, in the same run:
//  1. latency of a captured stroke, from the driver double producing it to a host thread's context_wait
//     returning, against a bare two-thread condition-variable hand-off (median and 99th percentile;
//     goal: at most 3 times);
//  2. forwarding with no filter set, records per second against the double's own cost of a count-1
//     send (goal: at least 0.8), and the capture thread's allocations per forwarded record (goal: 0);
//  3. a sustained 8,000 mouse records per second for 10 seconds, captured with a mouse filter and sent
//     on by a JSON host loop of wait, receive and send: nothing lost, nothing queued at the end, and
//     the latency the loop adds per record.
// Each pair is measured in alternating turns, so that a change of load on the machine weighs on both
// sides alike. Ratios are printed, never asserted. Arguments name the parts to run (latency, forwarding,
// sustained); without any, all three run.

#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/last_error.hpp"
#include "capture/session.hpp"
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
namespace double_driver = quarrow::driver_double;

// Allocations counted on every thread but the one that drives a measurement: while forwarding, that
// leaves the capture thread alone.
std::thread::id counting_thread;
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> counted_allocations{0};

void note_allocation() noexcept {
    if (counting.load(std::memory_order_relaxed) && std::this_thread::get_id() != counting_thread) {
        counted_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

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

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, capture::last_error_message());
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

// From the double producing a selected stroke to a host thread's context_wait returning with it.
class CapturedStroke {
public:
    CapturedStroke() : context_(start()), host_([this] { run(); }) {}
    CapturedStroke(const CapturedStroke&) = delete;
    CapturedStroke& operator=(const CapturedStroke&) = delete;
    ~CapturedStroke() {
        quit_ = true;
        // Ends the host's wait, which then fails.
        capture::context_cancel(context_);
        host_.join();
        capture::context_destroy(context_);
    }

    double sample() {
        spin_for(pause_before_sample);
        done_.store(false);
        produced_at_.store(stamp());
        double_driver::produce_keyboard(key(7, serial_++));
        spin_until(done_);
        return latency_;
    }

private:
    static capture::InterceptionContext start() {
        double_driver::reset();
        double_driver::set_request_recording(false);
        double_driver::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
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
            const std::int64_t woke = stamp();
            if (quit_.load()) {
                return;
            }
            if (device != 1) {
                fail("wait failed");
            }
            latency_ = static_cast<double>(woke - produced_at_.load());
            capture::context_receive(context_, 1, &stroke, 1);
            done_.store(true, std::memory_order_release);
        }
    }

    capture::InterceptionContext context_;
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
    std::vector<double> handoff;
    std::vector<double> event;
    std::vector<double> captured;
    {
        ConditionVariableHandoff bare;
        EventHandoff platform;
        CapturedStroke path;
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < samples_per_round; ++i) {
                handoff.push_back(bare.sample());
            }
            for (int i = 0; i < samples_per_round; ++i) {
                captured.push_back(path.sample());
            }
            for (int i = 0; i < samples_per_round; ++i) {
                event.push_back(platform.sample());
            }
        }
    }
    const Percentiles bare = percentiles(handoff);
    const Percentiles path = percentiles(captured);
    const Percentiles platform = percentiles(event);
    std::printf("captured stroke, produced to context_wait returning: median %.1f us, p99 %.1f us\n",
                path.median / 1000.0, path.p99 / 1000.0);
    std::printf("bare condition-variable hand-off:                   median %.1f us, p99 %.1f us\n",
                bare.median / 1000.0, bare.p99 / 1000.0);
    std::printf("ratio (goal at most 3): median %.2f, p99 %.2f\n", path.median / bare.median,
                path.p99 / bare.p99);
    std::printf("for comparison, one event hand-off of the platform (SetEvent to a waiting thread): median "
                "%.1f us, p99 %.1f us\n"
                "  (the capture path has two hand-offs: the double's event to the capture thread, then the\n"
                "  session's condition variable to the host; each sample wakes blocked threads)\n\n",
                platform.median / 1000.0, platform.p99 / 1000.0);
}

// A fresh double whose system log has storage for `records` already: the log is grown once with records
// that nobody captures, and the reset empties it and keeps its storage. A log that grows during a
// measurement copies all it holds each time, inside whichever request meets it.
void fresh_double_with_room(std::uint32_t records) {
    double_driver::reset();
    for (std::uint32_t i = 0; i < records; ++i) {
        double_driver::produce_keyboard(key(1, i));
    }
    double_driver::reset();
    double_driver::set_request_recording(false);
}

// Selects the second keyboard alone.
std::int32_t is_second_keyboard(std::int32_t device) noexcept {
    return device == 2 ? 1 : 0;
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
        double_driver::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
        double_driver::add_device({driver::keyboard_family, 8, 80, {}, 4, true});
        context_ = capture::context_create();
        if (context_ == 0) {
            fail("cannot create a context");
        }
        capture::context_set_filter(context_, &is_second_keyboard, 0xFFFF);
        session_ = capture::find_session(context_);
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
        (void)double_driver::take_system_log();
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
        const std::size_t logged = double_driver::system_log_size();
        Clock::time_point start;
        {
            const std::lock_guard io(session_->io_lock);
            for (std::uint32_t i = 0; i + 1 < records; ++i) {
                double_driver::produce_keyboard(key(7, i));
            }
            double_driver::produce_keyboard(key(8, records));
            counting_thread = std::this_thread::get_id();
            counted_allocations = 0;
            counting = true;
            start = Clock::now();
        }
        if (capture::context_wait(context_, INFINITE) != 2) {
            fail("forwarding turn");
        }
        const auto end = Clock::now();
        counting = false;
        allocations += counted_allocations.load();
        quarrow::codec::KeyboardStroke marker{};
        capture::context_receive(context_, 2, &marker, 1);
        const std::size_t delivered = double_driver::system_log_size() - logged;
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
        for (const auto& view : double_driver::contexts()) {
            reads += view.reads_completed;
        }
        return reads;
    }

private:
    capture::InterceptionContext context_ = 0;
    std::shared_ptr<capture::Session> session_;
    driver::DriverOperations operations_ = double_driver::operations();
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
    std::printf("ratio (goal at least 0.8): %.2f\n", send / forward);
    std::printf(
        "capture thread allocations: %.5f per forwarded record, %.4f per read of up to 256 records\n"
        "  (%llu over %.0f forwarded records and %.0f reads; each turn also queues its last record)\n\n",
        static_cast<double>(allocations) / forwarded, static_cast<double>(allocations) / reads,
        static_cast<unsigned long long>(allocations), forwarded, reads);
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
    // Room for every record that the host sends on (see fresh_double_with_room).
    fresh_double_with_room(total + 1024);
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

int main(int argc, char** argv) {
    double_driver::install();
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
    if (wanted("sustained")) {
        sustained_mouse_stream();
    }
    return 0;
}
