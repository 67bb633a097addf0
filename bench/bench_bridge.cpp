// The cost of one "check_stroke" request through node_quarrow_json_call (request text to freed response)
// against the floor that the JSON library sets: parsing the same request and dumping the same response
// with nlohmann json alone. Prints the ratio of the two at the end of the run.

#include <rezozaviverAdadARA.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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

int main(int argc, char** argv) {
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
    return 0;
}
