// The driver client's own cost above the driver's: forwarding one keyboard record (a send of count 1) and
// reading a batch of 256, each against the same I/O control issued straight to the driver double, in
// alternating turns of one run. The double's system log has its storage before the first turn and keeps
// it, so that no turn of either side pays for the log's growth. The times are shown, not held to a goal:
// a few dozen instructions over a fake driver's few hundred are at the mercy of the machine's load, and
// a real I/O control dwarfs both. The goals on the client's own work are instruction counts
// (callgrind_counts.py: driver_client_send_instructions, driver_client_read_instructions_per_record).

#include "bench_support.hpp"

#include "driver/driver_context.hpp"
#include "driver/input.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quarrow;
using Clock = std::chrono::steady_clock;

constexpr int sends_per_iteration = 1024;
constexpr std::uint32_t batch = 256;

driver::KeyboardInputRecord key(std::uint16_t code) {
    driver::KeyboardInputRecord record{};
    record.source_id = 1;
    record.make_code = code;
    return record;
}

// Empties the double's records and keeps their storage; request records are off, as they would only
// weigh on the double's side. Capture contexts stay alive.
void empty_records() {
    driver_double::reset();
    driver_double::set_request_recording(false);
}

// A fresh double with one capture context and a system log with room for a pair of send turns: the log
// is grown with records that nobody captures before the context exists.
std::unique_ptr<driver::DriverContext> start_driver() {
    driver_double::install();
    driver_double::reset();
    for (int i = 0; i < 2 * sends_per_iteration + 16; ++i) {
        driver_double::produce_keyboard(key(static_cast<std::uint16_t>(i)));
    }
    empty_records();
    return std::move(driver::create_driver_context(3, 0).value().context);
}

void queue_batch() {
    for (std::uint32_t i = 0; i < batch; ++i) {
        driver_double::produce_keyboard(key(static_cast<std::uint16_t>(i)));
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The client's and the double's costs are measured in alternating turns within one benchmark, so that a
// change of load on the machine weighs on both alike; each side's cost is the median of its turns.
class Turns {
public:
    void add(bool client, double seconds) { (client ? client_ : double_).push_back(seconds); }

    void report(benchmark::State& state, double items_per_turn) {
        const double client = median(client_) / items_per_turn;
        const double direct = median(double_) / items_per_turn;
        state.counters["client_ns"] = client * 1e9;
        state.counters["double_ns"] = direct * 1e9;
        state.counters["ratio"] = direct > 0.0 ? client / direct : 0.0;
    }

private:
    static double median(std::vector<double>& values) {
        if (values.empty()) {
            return 0.0;
        }
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    }

    std::vector<double> client_;
    std::vector<double> double_;
};

void BM_send_one(benchmark::State& state) {
    const auto context = start_driver();
    const driver::DriverOperations table = driver_double::operations();
    driver::KeyboardInputRecord record = key(30);
    Turns turns;
    bool client_first = true;
    for (auto _ : state) {
        double spent = 0.0;
        for (const bool client : {client_first, !client_first}) {
            const auto start = Clock::now();
            if (client) {
                for (int i = 0; i < sends_per_iteration; ++i) {
                    const driver::SendResult result =
                        (driver::send_keyboard_input(*context, &record, 1)).value();
                    benchmark::DoNotOptimize(result);
                }
            } else {
                for (int i = 0; i < sends_per_iteration; ++i) {
                    driver::SendReply reply{};
                    DWORD returned = 0;
                    const BOOL done =
                        table.device_io_control(context->device(), driver::IOCTL_SEND_KEYBOARD, &record,
                                                sizeof record, &reply, sizeof reply, &returned, nullptr);
                    benchmark::DoNotOptimize(done);
                    benchmark::DoNotOptimize(reply);
                }
            }
            const double seconds = seconds_since(start);
            turns.add(client, seconds);
            spent += seconds;
        }
        // Outside the timed turns, and keeping the log's storage.
        empty_records();
        client_first = !client_first;
        state.SetIterationTime(spent);
    }
    turns.report(state, sends_per_iteration);
}

void BM_read_256(benchmark::State& state) {
    const auto context = start_driver();
    const driver::DriverOperations table = driver_double::operations();
    std::vector<driver::KeyboardInputRecord> records;
    records.reserve(batch);
    std::vector<driver::KeyboardInputRecord> direct(batch);
    Turns turns;
    bool client_first = true;
    for (auto _ : state) {
        double spent = 0.0;
        for (const bool client : {client_first, !client_first}) {
            queue_batch();
            bool full = false;
            const auto start = Clock::now();
            if (client) {
                (void)driver::read_keyboard_input(*context, records, batch);
                full = records.size() == batch;
            } else {
                driver::ReadRequest request{driver::interface_version, batch};
                DWORD returned = 0;
                const BOOL done = table.device_io_control(
                    context->device(), driver::IOCTL_READ_KEYBOARD, &request, sizeof request, direct.data(),
                    static_cast<DWORD>(direct.size() * sizeof direct[0]), &returned, nullptr);
                benchmark::DoNotOptimize(direct.data());
                full = done && returned == batch * sizeof direct[0];
            }
            const double seconds = seconds_since(start);
            if (!full) {
                state.SkipWithError("short read");
                return;
            }
            turns.add(client, seconds);
            spent += seconds;
        }
        client_first = !client_first;
        state.SetIterationTime(spent);
    }
    turns.report(state, 1);
}

// Prints as the console reporter does and keeps each benchmark's counters.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const auto ratio = run.counters.find("ratio");
                const auto client = run.counters.find("client_ns");
                const auto direct = run.counters.find("double_ns");
                if (ratio != run.counters.end() && client != run.counters.end() &&
                    direct != run.counters.end()) {
                    results_[run.run_name.function_name] = {ratio->second.value, client->second.value,
                                                            direct->second.value};
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool print(const std::string& name, const char* what) const {
        const auto it = results_.find(name);
        if (it == results_.end() || it->second.ratio <= 0.0) {
            std::printf("ratio %s: not measured\n", what);
            return false;
        }
        const Result& result = it->second;
        std::printf("%s: client %.1f ns against the double's %.1f ns: client overhead %.1f%%\n", what,
                    result.client_ns, result.double_ns, (result.ratio - 1.0) * 100.0);
        return true;
    }

private:
    struct Result {
        double ratio;
        double client_ns;
        double double_ns;
    };
    std::map<std::string, Result> results_;
};

} // namespace

BENCHMARK(BM_send_one)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_read_256)->UseManualTime()->MinTime(2.0);

int main(int argc, char** argv) {
    const quarrow::bench::PrivateMachine machine;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const bool send = reporter.print("BM_send_one", "send of one record");
    const bool read = reporter.print("BM_read_256", "read of 256 records");
    return send && read ? 0 : 1;
}
