// How long replacing and clearing the rules holds the input of devices without rules: every record the
// capture thread forwards, and every record of a device with rules, needs the session's io_lock, which a
// replacement holds while it releases what the old rules hold and matches the devices against the new
// ones. A prober thread takes and lets go of io_lock without pause, as the capture thread does for each
// record, and notes the longest wait for it while the host replaces the rules over and over, in
// alternating turns: a document of 10,240 rules, and one of a single rule (the baseline). Destroying the
// old document, which takes time in proportion to its size, happens once io_lock is free. Goals: the
// longest wait at 10,240 rules at most 1 ms, and at most 3 times the baseline's.

#include "bench_support.hpp"
#include "capture/context_registry.hpp"
#include "capture/session.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"

#include <rezozaviverAdadARA.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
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
using nlohmann::json;
using quarrow::bench::Bound;
using quarrow::bench::median_of;
using quarrow::bench::print_goal;

constexpr int turns_per_side = 8;
constexpr int replacements_per_turn = 6;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_replace: %s\n", what.c_str());
    std::exit(1);
}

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

    void call(const std::string& text) {
        char* answer = node_quarrow_json_call(session_, text.data(), static_cast<std::uint32_t>(text.size()));
        const std::string copy = answer != nullptr ? answer : "";
        node_quarrow_json_free(answer);
        if (copy.find("\"ok\":true") == std::string::npos) {
            fail(text.substr(0, 200) + " answered " + copy);
        }
    }

private:
    std::uint64_t session_ = 0;
};

// 20 sections for keyboards the machine does not have, each of 32 layers of 16 rules, and a last
// section for the keyboard that is there: 10,240 rules and one; `variant` changes the targets, so that
// two documents in a row differ.
std::string large_document(int variant) {
    static const char* const keys[] = {"A", "B", "C", "D", "E", "F", "G", "H",
                                       "I", "J", "K", "L", "M", "N", "O", "P"};
    json sections = json::array();
    for (int section = 0; section < 20; ++section) {
        json layers = json::object();
        for (int layer = 0; layer < 32; ++layer) {
            json rules = json::object();
            for (int key = 0; key < 16; ++key) {
                rules[keys[key]] = keys[(key + layer + variant) % 16];
            }
            layers[layer == 0 ? std::string("base") : "l" + std::to_string(layer)] = std::move(rules);
        }
        sections.push_back(
            json{{"match", {{"vid", "1234"}, {"pid", section + 1}}}, {"layers", std::move(layers)}});
    }
    sections.push_back(json{{"match", {{"device", 1}}}, {"layers", {{"base", {{"CapsLock", "Escape"}}}}}});
    return json{{"operation", "set_rules"}, {"arguments", {{"rules", {{"devices", std::move(sections)}}}}}}
        .dump();
}

std::string small_document(int variant) {
    return json{{"operation", "set_rules"},
                {"arguments",
                 {{"rules",
                   {{"devices",
                     json::array({json{
                         {"match", {{"device", 1}}},
                         {"layers", {{"base", {{"CapsLock", variant % 2 == 0 ? "Escape" : "Tab"}}}}}}})}}}}}}
        .dump();
}

// The longest wait for io_lock, in microseconds, while the host makes its replacements, and a clear
// after them.
double longest_stall_us(Host& host, capture::Session& session, const std::vector<std::string>& documents) {
    std::atomic<bool> done{false};
    std::atomic<bool> probing{false};
    double longest = 0;
    std::thread prober([&] {
        probing = true;
        while (!done.load(std::memory_order_acquire)) {
            const auto asked = Clock::now();
            { const std::lock_guard io(session.io_lock); }
            const double waited = std::chrono::duration<double, std::micro>(Clock::now() - asked).count();
            longest = std::max(longest, waited);
        }
    });
    while (!probing.load()) {
        std::this_thread::yield();
    }
    for (const std::string& document : documents) {
        host.call(document);
    }
    host.call(R"({"operation":"clear_rules"})");
    done = true;
    prober.join();
    return longest;
}

} // namespace

int main() {
    const quarrow::bench::PrivateMachine machine;
    driver_double::install();
    driver_double::set_request_recording(false);
    driver_double::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
    driver_double::add_device({driver::mouse_family, 9, 90, {}, 4, true});

    Host host;
    host.call(R"({"operation":"initialize"})");
    const auto found = capture::find_session(1);
    if (found.failed()) {
        fail("no interception context: " + found.failure().text);
    }
    capture::Session& session = *found.value();

    std::vector<std::string> large;
    std::vector<std::string> small;
    for (int i = 0; i < replacements_per_turn; ++i) {
        large.push_back(large_document(i));
        small.push_back(small_document(i));
    }
    std::vector<double> large_stalls;
    std::vector<double> small_stalls;
    std::vector<double> ratios;
    for (int turn = 0; turn < turns_per_side; ++turn) {
        // The side that goes first alternates.
        double large_us = 0;
        double small_us = 0;
        if (turn % 2 == 0) {
            large_us = longest_stall_us(host, session, large);
            small_us = longest_stall_us(host, session, small);
        } else {
            small_us = longest_stall_us(host, session, small);
            large_us = longest_stall_us(host, session, large);
        }
        large_stalls.push_back(large_us);
        small_stalls.push_back(small_us);
        ratios.push_back(large_us / std::max(small_us, 1.0));
    }
    std::printf("replacing the rules, %d turns of %d replacements and a clear per side, longest wait for the "
                "capture thread's lock (medians of the turns): 10,240 rules %.1f us, one rule %.1f us\n",
                turns_per_side, replacements_per_turn, median_of(large_stalls), median_of(small_stalls));
    print_goal("rules_replacement_stall_ms_at_10240_rules", median_of(large_stalls) / 1000, Bound::at_most,
               1.0);
    print_goal("rules_replacement_stall_vs_one_rule", median_of(ratios), Bound::at_most, 3.0);
    host.call(R"({"operation":"close"})");
    driver_double::install();
    return 0;
}
