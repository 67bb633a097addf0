// The cost of one "check_stroke" request through node_quarrow_json_call (request text to freed response)
// against the floor that the JSON library sets: parsing the same request and dumping the same response
// with nlohmann json alone. Prints the ratio of the two at the end of the run.
// Also: "wait" with timeout 0 on empty queues against "get_filter", both on one capture context in
// alternating turns (goal: ratio at most 1.5; a wait of 0 only looks).

#include "driver_double/driver_double.hpp"

#include <rezozaviverAdadARA.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string request =
    R"({"operation":"check_stroke","arguments":{"device":11,"stroke":{"x":-10,"y":4,"rolling":120,"flags":1,"state":2,"information":7}}})";
const std::string expected =
    R"({"ok":true,"result":{"stroke":{"flags":1,"information":7,"rolling":120,"state":2,"x":-10,"y":4}}})";

void BM_check_stroke_through_bridge(benchmark::State& state) {
    std::uint64_t session = 0;
    if (node_quarrow_json_open(&session) != 0) {
        state.SkipWithError("cannot open a session");
        return;
    }
    for (auto _ : state) {
        char* response =
            node_quarrow_json_call(session, request.data(), static_cast<std::uint32_t>(request.size()));
        benchmark::DoNotOptimize(response);
        node_quarrow_json_free(response);
    }
    char* response =
        node_quarrow_json_call(session, request.data(), static_cast<std::uint32_t>(request.size()));
    if (response == nullptr || expected != response) {
        state.SkipWithError("unexpected response");
    }
    node_quarrow_json_free(response);
    node_quarrow_json_close(session);
}

void BM_check_stroke_json_alone(benchmark::State& state) {
    const nlohmann::json response = nlohmann::json::parse(expected);
    for (auto _ : state) {
        nlohmann::json parsed =
            nlohmann::json::parse(request.data(), request.data() + request.size(), nullptr, true, false);
        benchmark::DoNotOptimize(parsed);
        std::string text = response.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        benchmark::DoNotOptimize(text);
    }
}

// The ratio of a wait of 0 to a "get_filter", set by its benchmark; 0 when not measured.
double wait_zero_ratio = 0.0;

// Runs one request and frees its response; false when it did not answer `expected`.
bool call_expecting(std::uint64_t session, const std::string& call_request,
                    const std::string& call_expected) {
    char* response =
        node_quarrow_json_call(session, call_request.data(), static_cast<std::uint32_t>(call_request.size()));
    const bool answered = response != nullptr && call_expected == response;
    node_quarrow_json_free(response);
    return answered;
}

void BM_wait_zero_against_get_filter(benchmark::State& state) {
    const std::string reset = R"({"action":"reset"})";
    node_quarrow_json_free(quarrow_sim_control(reset.data(), static_cast<std::uint32_t>(reset.size())));
    std::uint64_t session = 0;
    if (node_quarrow_json_open(&session) != 0) {
        state.SkipWithError("cannot open a session");
        return;
    }
    const std::string wait = R"({"operation":"wait","arguments":{"timeout":0}})";
    const std::string get_filter = R"({"operation":"get_filter","arguments":{"device":1}})";
    if (!call_expecting(session, R"({"operation":"initialize"})", R"({"ok":true,"result":{}})") ||
        !call_expecting(session, wait, R"({"ok":true,"result":{"device":0}})") ||
        !call_expecting(session, get_filter, R"({"ok":true,"result":{"filter":0}})")) {
        node_quarrow_json_close(session);
        state.SkipWithError("no capture context");
        return;
    }
    using clock = std::chrono::steady_clock;
    constexpr int calls_per_turn = 32;
    clock::duration waiting{};
    clock::duration filtering{};
    for (auto _ : state) {
        const auto start = clock::now();
        for (int i = 0; i < calls_per_turn; ++i) {
            node_quarrow_json_free(
                node_quarrow_json_call(session, wait.data(), static_cast<std::uint32_t>(wait.size())));
        }
        const auto middle = clock::now();
        for (int i = 0; i < calls_per_turn; ++i) {
            node_quarrow_json_free(node_quarrow_json_call(session, get_filter.data(),
                                                          static_cast<std::uint32_t>(get_filter.size())));
        }
        const auto end = clock::now();
        waiting += middle - start;
        filtering += end - middle;
    }
    node_quarrow_json_close(session);
    if (filtering.count() > 0) {
        wait_zero_ratio = static_cast<double>(waiting.count()) / static_cast<double>(filtering.count());
        state.counters["wait_0/get_filter"] = wait_zero_ratio;
    }
}

// Prints as the console reporter does and keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time of `name` per iteration, or 0 when it did not run.
    double time_of(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

BENCHMARK(BM_check_stroke_through_bridge);
BENCHMARK(BM_check_stroke_json_alone);
BENCHMARK(BM_wait_zero_against_get_filter);

int main(int argc, char** argv) {
    quarrow::driver_double::install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double bridge = reporter.time_of("BM_check_stroke_through_bridge");
    const double alone = reporter.time_of("BM_check_stroke_json_alone");
    if (bridge <= 0.0 || alone <= 0.0) {
        std::printf("ratio bridge/json: not measured\n");
        return 1;
    }
    std::printf("ratio bridge/json: %.2f (check_stroke through node_quarrow_json_call vs parse + dump alone; "
                "goal <= 1.5)\n",
                bridge / alone);
    if (wait_zero_ratio > 0.0) {
        std::printf(
            "ratio wait(0)/get_filter: %.2f (\"wait\" with timeout 0 on empty queues vs \"get_filter\"; "
            "goal <= 1.5)\n",
            wait_zero_ratio);
    } else {
        std::printf("ratio wait(0)/get_filter: not measured\n");
    }
    return 0;
}
