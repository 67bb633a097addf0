// The cost of one "check_stroke" request through node_quarrow_json_call (request text to freed response)
// against the floor that the JSON library sets: parsing the same request and dumping the same response
// with nlohmann json alone. The two sides run in alternating turns of one run, so that a change of load
// on the machine weighs on both alike; each side's time is the median of its turns. Allocations per call
// are counted on both sides. Also "wait" with timeout 0 on empty queues against "get_filter", both on one
// capture context in alternating turns (a wait of 0 only looks), and a call made while another thread
// waits with "give_way" against the same call with no wait. Prints the goal lines at the end.

#include "allocation_counter.hpp"
#include "bench_support.hpp"
#include "driver_double/driver_double.hpp"

#include <rezozaviverAdadARA.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quarrow::bench::Bound;
using quarrow::bench::print_goal;

const std::string request =
    R"({"operation":"check_stroke","arguments":{"device":11,"stroke":{"x":-10,"y":4,"rolling":120,"flags":1,"state":2,"information":7}}})";
const std::string expected =
    R"({"ok":true,"result":{"stroke":{"flags":1,"information":7,"rolling":120,"state":2,"x":-10,"y":4}}})";

constexpr int calls_per_turn = 256;

struct Side {
    std::vector<double> seconds;
    std::uint64_t allocations = 0;
    std::uint64_t calls = 0;

    double median_ns() const { return quarrow::bench::median_of(seconds) / calls_per_turn * 1e9; }
    double allocations_per_call() const {
        return calls == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(calls);
    }
};

struct Figures {
    Side bridge;
    Side alone;
};
Figures figures;

void bridge_turn(std::uint64_t session) {
    const std::uint64_t before = quarrow::bench::allocations();
    const auto start = Clock::now();
    for (int i = 0; i < calls_per_turn; ++i) {
        char* response =
            node_quarrow_json_call(session, request.data(), static_cast<std::uint32_t>(request.size()));
        benchmark::DoNotOptimize(response);
        node_quarrow_json_free(response);
    }
    figures.bridge.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    figures.bridge.allocations += quarrow::bench::allocations() - before;
    figures.bridge.calls += calls_per_turn;
}

void alone_turn(const nlohmann::json& response) {
    const std::uint64_t before = quarrow::bench::allocations();
    const auto start = Clock::now();
    for (int i = 0; i < calls_per_turn; ++i) {
        nlohmann::json parsed =
            nlohmann::json::parse(request.data(), request.data() + request.size(), nullptr, true, false);
        benchmark::DoNotOptimize(parsed);
        std::string text = response.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        benchmark::DoNotOptimize(text);
    }
    figures.alone.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    figures.alone.allocations += quarrow::bench::allocations() - before;
    figures.alone.calls += calls_per_turn;
}

void BM_check_stroke_interleaved(benchmark::State& state) {
    std::uint64_t session = 0;
    if (node_quarrow_json_open(&session) != 0) {
        state.SkipWithError("cannot open a session");
        return;
    }
    char* first = node_quarrow_json_call(session, request.data(), static_cast<std::uint32_t>(request.size()));
    const bool right = first != nullptr && expected == first;
    node_quarrow_json_free(first);
    if (!right) {
        state.SkipWithError("unexpected response");
        node_quarrow_json_close(session);
        return;
    }
    const nlohmann::json response = nlohmann::json::parse(expected);
    bool bridge_first = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (bridge_first) {
            bridge_turn(session);
            alone_turn(response);
        } else {
            alone_turn(response);
            bridge_turn(session);
        }
        bridge_first = !bridge_first;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    node_quarrow_json_close(session);
    state.counters["bridge_ns"] = figures.bridge.median_ns();
    state.counters["json_ns"] = figures.alone.median_ns();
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
    constexpr int calls_per_side = 32;
    const auto turn = [&](const std::string& text) {
        const auto start = Clock::now();
        for (int i = 0; i < calls_per_side; ++i) {
            node_quarrow_json_free(
                node_quarrow_json_call(session, text.data(), static_cast<std::uint32_t>(text.size())));
        }
        return Clock::now() - start;
    };
    Clock::duration waiting{};
    Clock::duration filtering{};
    bool wait_first = true;
    for (auto _ : state) {
        // The side that goes first alternates.
        if (wait_first) {
            waiting += turn(wait);
            filtering += turn(get_filter);
        } else {
            filtering += turn(get_filter);
            waiting += turn(wait);
        }
        wait_first = !wait_first;
    }
    node_quarrow_json_close(session);
    if (filtering.count() > 0) {
        wait_zero_ratio = static_cast<double>(waiting.count()) / static_cast<double>(filtering.count());
        state.counters["wait_0/get_filter"] = wait_zero_ratio;
    }
}

// A call made on one thread while another waits with "give_way" and the longest timeout, over and over:
// the time from the first try to its answer, retries of a refused try included (made again after a
// yield of the thread). The
// threads take turns as the Node package's do: the caller says that it wants the bridge, and the waiter
// lets it go before its next wait. Against the same calls with no wait running, in alternating turns.
struct CallTimes {
    std::vector<double> during;
    std::vector<double> alone;
};

CallTimes calls_during_waits_that_give_way() {
    CallTimes times;
    const std::string reset = R"({"action":"reset"})";
    node_quarrow_json_free(quarrow_sim_control(reset.data(), static_cast<std::uint32_t>(reset.size())));
    std::uint64_t session = 0;
    if (node_quarrow_json_open(&session) != 0 ||
        !call_expecting(session, R"({"operation":"initialize"})", R"({"ok":true,"result":{}})")) {
        return times;
    }
    const std::string wait = R"({"operation":"wait","arguments":{"give_way":true,"timeout":100}})";
    const std::string check = R"({"operation":"check","arguments":{"device":3}})";
    const auto timed_call = [&] {
        const auto start = Clock::now();
        for (;;) {
            char* answer =
                node_quarrow_json_call(session, check.data(), static_cast<std::uint32_t>(check.size()));
            const bool refused = answer != nullptr && std::strncmp(answer, R"({"code":170,)", 12) == 0;
            node_quarrow_json_free(answer);
            if (!refused) {
                break;
            }
            std::this_thread::yield();
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    constexpr int rounds = 6;
    constexpr int calls_per_round = 200;
    for (int round = 0; round < rounds; ++round) {
        for (const bool waiting : round % 2 == 0 ? std::vector{true, false} : std::vector{false, true}) {
            std::atomic<bool> done{false};
            std::atomic<bool> wanted{false};
            std::thread waiter;
            if (waiting) {
                waiter = std::thread([&] {
                    while (!done.load()) {
                        while (wanted.load()) {
                            std::this_thread::yield();
                        }
                        node_quarrow_json_free(node_quarrow_json_call(
                            session, wait.data(), static_cast<std::uint32_t>(wait.size())));
                    }
                });
            }
            for (int call = 0; call < calls_per_round; ++call) {
                // Lets the waiter begin its next wait, so that most calls meet one.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                wanted = true;
                (waiting ? times.during : times.alone).push_back(timed_call());
                wanted = false;
            }
            done = true;
            if (waiter.joinable()) {
                waiter.join();
            }
        }
    }
    node_quarrow_json_close(session);
    return times;
}

} // namespace

BENCHMARK(BM_check_stroke_interleaved)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_wait_zero_against_get_filter);

int main(int argc, char** argv) {
    const quarrow::bench::PrivateMachine machine;
    quarrow::driver_double::install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.bridge.seconds.empty() || figures.alone.seconds.empty()) {
        std::printf("check_stroke: not measured\n");
        return 1;
    }
    const double bridge = figures.bridge.median_ns();
    const double alone = figures.alone.median_ns();
    std::printf("check_stroke through node_quarrow_json_call: %.0f ns, %.1f allocations per call\n", bridge,
                figures.bridge.allocations_per_call());
    std::printf("nlohmann's parse and dump of the same texts:  %.0f ns, %.1f allocations per call\n", alone,
                figures.alone.allocations_per_call());
    print_goal("check_stroke_time_vs_json", bridge / alone, Bound::at_most, 1.3);
    print_goal("check_stroke_allocations_over_json",
               figures.bridge.allocations_per_call() - figures.alone.allocations_per_call(), Bound::at_most,
               4.0);
    if (wait_zero_ratio > 0.0) {
        std::printf("\"wait\" with timeout 0 on empty queues against \"get_filter\": %.2f times\n",
                    wait_zero_ratio);
        print_goal("wait_zero_vs_get_filter", wait_zero_ratio, Bound::at_most, 1.5);
    } else {
        std::printf("wait(0) against get_filter: not measured\n");
    }
    const CallTimes times = calls_during_waits_that_give_way();
    if (times.during.empty() || times.alone.empty()) {
        std::printf("calls during waits that give way: not measured\n");
        return 1;
    }
    const auto during = quarrow::bench::percentiles(times.during);
    const auto no_wait = quarrow::bench::percentiles(times.alone);
    std::printf("\"check\" while another thread waits 100 ms at a time with \"give_way\", retries included: "
                "median %.1f us, p99 %.1f us; with no wait running: median %.1f us, p99 %.1f us\n",
                during.median, during.p99, no_wait.median, no_wait.p99);
    print_goal("check_during_waits_that_give_way_p99_us", during.p99, Bound::at_most, 2000);
    return 0;
}
