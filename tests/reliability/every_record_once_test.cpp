// Nothing is lost and nothing is doubled: every record that a device produces ends up exactly once,
// received by the host, on the system (forwarded, handed back when capture ended, produced while nobody
// captured, or released from the driver's queue with its context), left in the context's queues when
// capture ended (the queue bound, a failure or a cancel; the host can no longer receive those), or in
// the session's count of undelivered input, and then only after the driver refused it: no record is
// never offered to a send. Seeded random sequences on two keyboards and two mice, every record tagged in
// its extra information: most sequences meet one to three driver faults at random points (one-shot
// faults in a row, which meet the hand-back and the tries again), some run to the queue bound without
// receiving, some have rules on the first keyboard (their own output carries no tag; a key the rules
// remap ends in the engine), and devices arrive while capture runs.
//
// Short by default; QUARROW_ORACLE_SECONDS runs sequences for that long (./do soak oracle), and
// QUARROW_ORACLE_SEED replays the input of the one sequence that a failure names (how the capture thread
// batches it may differ from run to run).

#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/session.hpp"
#include "driver/driver_operations.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"
#include "rules/document.hpp"
#include "support/driver_machine.hpp"
#include "support/sim_machine.hpp"
#include "watchdog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quarrow::test {
namespace {

namespace capture = quarrow::capture;
using nlohmann::json;

constexpr std::uint32_t first_keyboard = 1;
constexpr std::uint32_t late_keyboard = 2; // plugged in while capture runs, or before
constexpr std::uint32_t first_mouse = 11;
constexpr std::uint32_t late_mouse = 12;
// A source that no snapshot lists: each of its records costs a device refresh and is forwarded.
constexpr std::uint32_t unlisted_source = 99;

// ---- What the driver refused --------------------------------------------------------------------------

// The tags of the records that a send did not inject: all of a failed send, the rest of a short one.
std::mutex refused_mutex;
std::vector<std::uint32_t> refused_tags;

template <typename Record> void note_refused(const void* input, DWORD input_size, std::size_t accepted) {
    const std::size_t count = input_size / sizeof(Record);
    const std::lock_guard lock(refused_mutex);
    for (std::size_t i = accepted; i < count; ++i) {
        Record record{};
        std::memcpy(&record, static_cast<const unsigned char*>(input) + i * sizeof(Record), sizeof record);
        refused_tags.push_back(record.extra_information);
    }
}

// The driver double, with every send's outcome looked at on its way back.
BOOL WINAPI watched_io_control(HANDLE device, DWORD code, LPVOID input, DWORD input_size, LPVOID output,
                               DWORD output_size, LPDWORD returned, LPOVERLAPPED overlapped) {
    const BOOL answered = driver_double::operations().device_io_control(
        device, code, input, input_size, output, output_size, returned, overlapped);
    if (code != driver::IOCTL_SEND_KEYBOARD && code != driver::IOCTL_SEND_MOUSE) {
        return answered;
    }
    std::size_t accepted = 0;
    if (answered != FALSE && output != nullptr && returned != nullptr &&
        *returned >= sizeof(driver::SendReply)) {
        driver::SendReply reply{};
        std::memcpy(&reply, output, sizeof reply);
        accepted = reply.accepted_count;
    }
    if (code == driver::IOCTL_SEND_KEYBOARD) {
        note_refused<driver::KeyboardInputRecord>(input, input_size, accepted);
    } else {
        note_refused<driver::MouseInputRecord>(input, input_size, accepted);
    }
    return answered;
}

// ---- One sequence --------------------------------------------------------------------------------------

template <typename Pick> auto pick(std::mt19937& random, std::initializer_list<Pick> choices) {
    return *(choices.begin() + random() % choices.size());
}

// A driver fault at a random point, as a host's script arranges it through the control call; none in one
// sequence of seven.
std::optional<json> random_fault(std::mt19937& random) {
    const auto nth = [&](unsigned most) { return 1 + random() % most; };
    const std::vector<std::uint8_t> malformed_snapshot(15);
    const std::vector<std::uint8_t> malformed_read(41);
    switch (random() % 7) {
    case 0:
        return json{{"action", "driver_fault"},
                    {"request", pick(random, {"send_keyboard", "send_mouse"})},
                    {"error", pick(random, {5U, 31U, 1117U, 1167U})},
                    {"mode", "nth"},
                    {"nth", nth(48)}};
    case 1:
        return json{{"action", "driver_send"},
                    {"request", pick(random, {"send_keyboard", "send_mouse"})},
                    {"accepted", random() % 2},
                    {"status", pick(random, {0U, driver::status_device_busy, 0xC0000022U})},
                    {"mode", "nth"},
                    {"nth", nth(48)}};
    case 2:
        return json{{"action", "driver_fault"},
                    {"request", "device_snapshot"},
                    {"error", 1117},
                    {"mode", "nth"},
                    {"nth", nth(4)}};
    case 3:
        return json{{"action", "driver_reply"},
                    {"request", "device_snapshot"},
                    {"bytes", malformed_snapshot},
                    {"mode", "nth"},
                    {"nth", nth(4)}};
    case 4:
        return json{{"action", "driver_fault"},
                    {"request", pick(random, {"read_keyboard", "read_mouse"})},
                    {"error", 1117},
                    {"mode", "nth"},
                    {"nth", nth(24)}};
    case 5:
        return json{{"action", "driver_reply"},
                    {"request", pick(random, {"read_keyboard", "read_mouse"})},
                    {"bytes", malformed_read},
                    {"mode", "nth"},
                    {"nth", nth(24)}};
    default:
        return std::nullopt;
    }
}

// One to three faults: a random one, then, in two sequences of three, one or two one-shot refusals of a
// send right after the first fault's (the same request's scripts apply in order), which meet the tries
// again and the hand-back of the batch.
std::vector<json> random_faults(std::mt19937& random) {
    std::vector<json> faults;
    std::optional<json> first = random_fault(random);
    if (!first) {
        return faults;
    }
    faults.push_back(*first);
    const std::string request = first->value("request", "");
    if ((request == "send_keyboard" || request == "send_mouse") && random() % 3 != 0) {
        const unsigned more = 1 + random() % 2;
        for (unsigned i = 0; i < more; ++i) {
            if (random() % 2 == 0) {
                faults.push_back(json{{"action", "driver_fault"},
                                      {"request", request},
                                      {"error", pick(random, {5U, 1450U})},
                                      {"mode", "once"}});
            } else {
                faults.push_back(json{{"action", "driver_send"},
                                      {"request", request},
                                      {"accepted", 0},
                                      {"status", driver::status_device_busy},
                                      {"mode", "once"}});
            }
        }
    }
    return faults;
}

// The rules of a sequence with rules, on the first keyboard: the keys they remap (their records end in the
// engine, their output carries no tag), one handed to the host, one blocked. Nothing is held back for a
// decision, which a disruption would drop (the stuck-key oracle has those).
// T is among them: after a stop, the strokes of a key handed to the host and still down are swallowed.
const std::uint16_t remapped_codes[] = {0x10, 0x11, 0x12, 0x13, 0x14};
json sequence_rules() {
    return json{{"devices", json::array({json{{"match", {{"device", 1}}},
                                              {"layers",
                                               {{"base",
                                                 {{"Q", "ShiftLeft"},
                                                  {"W", "Ctrl+C"},
                                                  {"E", "Shift+WheelDown"},
                                                  {"R", "block"},
                                                  {"T", "host"}}}}}}})}};
}

std::uint16_t random_filter(std::mt19937& random, bool keyboard) {
    if (random() % 4 == 0) {
        return static_cast<std::uint16_t>(random());
    }
    return keyboard ? pick<std::uint16_t>(random, {0, 0x0001, 0x0002, 0x0003, 0xFFFF})
                    : pick<std::uint16_t>(random, {0, 0x1000, 0x0001, 0x0005, 0xFFFF});
}

struct Sequence {
    std::uint64_t seed = 0;
    bool to_the_bound = false;
    bool with_rules = false;
    std::string fault = "none";
    // The tags of the records that rules remap, blocked included.
    std::vector<bool> remapped;
    // The key of each keyboard record (source << 16 | code), 0 for a mouse record.
    std::vector<std::uint32_t> key_of;
    std::uint64_t undelivered = 0;
    std::uint32_t produced = 0;
    std::vector<std::uint32_t> host;
    std::vector<std::uint32_t> system_keyboard;
    std::vector<std::uint32_t> system_mouse;
    std::vector<std::uint32_t> left_queued;
    std::vector<std::uint32_t> refused;
    std::uint32_t stop_code = 0;
};

void receive_some(capture::InterceptionContext context, std::uint32_t most, Sequence& sequence) {
    std::vector<capture::DeviceStroke> strokes(most);
    const std::uint32_t taken = capture::context_receive_all(context, strokes.data(), most);
    for (std::uint32_t i = 0; i < taken; ++i) {
        const capture::DeviceStroke& stroke = strokes[i];
        sequence.host.push_back(capture::is_keyboard_device(stroke.device) ? stroke.keyboard.information
                                                                           : stroke.mouse.information);
    }
}

void settle() {
    const json answer = sim_control({{"action", "settle"}, {"timeout", 20000}});
    ASSERT_EQ(answer, (json{{"ok", true}, {"result", {{"settled", true}}}}));
}

Sequence run_sequence(std::uint64_t seed) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    Sequence sequence;
    sequence.seed = seed;
    reset_machine();
    {
        const std::lock_guard lock(refused_mutex);
        refused_tags.clear();
    }
    const DriverMachine machine;
    const driver::DriverOperations double_operations = driver_double::operations();
    driver::install_driver_operations(
        {double_operations.create_file, &watched_io_control, double_operations.close_handle});
    machine.add_keyboard(first_keyboard, 1);
    machine.add_mouse(first_mouse, 1);
    sequence.to_the_bound = random() % 8 == 0;
    // A run to the bound has every device from the start, so that its records fill the queues.
    bool keyboard_plugged = sequence.to_the_bound || random() % 2 == 0;
    bool mouse_plugged = sequence.to_the_bound || random() % 2 == 0;
    if (keyboard_plugged) {
        machine.add_keyboard(late_keyboard, 2);
    }
    if (mouse_plugged) {
        machine.add_mouse(late_mouse, 2);
    }
    const capture::InterceptionContext context = capture::context_create();
    EXPECT_NE(context, 0U) << "seed " << seed;
    if (context == 0) {
        return sequence;
    }
    const std::uint16_t keyboard_filter = sequence.to_the_bound ? 0xFFFF : random_filter(random, true);
    const std::uint16_t mouse_filter = sequence.to_the_bound ? 0xFFFF : random_filter(random, false);
    capture::context_set_filter(context, &capture::is_keyboard_device, keyboard_filter);
    capture::context_set_filter(context, &capture::is_mouse_device, mouse_filter);
    // Half the runs to the bound meet no fault, so that the bound itself ends them.
    const bool faulty = !sequence.to_the_bound || random() % 2 == 0;
    if (faulty) {
        const std::vector<json> faults = random_faults(random);
        if (!faults.empty()) {
            sequence.fault = json(faults).dump();
        }
        for (const json& fault : faults) {
            const json answer = sim_control(fault);
            EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        }
    }
    sequence.with_rules = !sequence.to_the_bound && random() % 3 == 0;
    if (sequence.with_rules) {
        const auto parsed = rules::parse_rules(sequence_rules());
        EXPECT_FALSE(parsed.failed());
        capture::context_set_rules(context, parsed.value().document);
    }
    sequence.remapped.push_back(false);
    sequence.key_of.push_back(0);

    // A run to the bound goes on until capture has ended, and a little beyond.
    std::uint32_t length = sequence.to_the_bound ? 24000 : 64 + random() % 512;
    std::uint32_t since_settle = 0;
    while (sequence.produced < length) {
        const std::uint32_t burst = std::min<std::uint32_t>(1 + random() % 48, length - sequence.produced);
        for (std::uint32_t i = 0; i < burst; ++i) {
            const std::uint32_t tag = ++sequence.produced;
            const bool keyboard = random() % 2 == 0;
            const bool unlisted = random() % 24 == 0;
            if (keyboard) {
                const std::uint32_t source =
                    unlisted ? unlisted_source : pick(random, {first_keyboard, late_keyboard});
                // One draw per statement: the order of a call's arguments is the compiler's choice.
                const auto code = static_cast<std::uint16_t>(random() % 128);
                const auto state = static_cast<std::uint16_t>(random() % 4);
                driver_double::produce_keyboard(keyboard_record(source, code, state, tag));
                sequence.key_of.push_back(source << 16 | code);
                sequence.remapped.push_back(sequence.with_rules && source == first_keyboard &&
                                            (state & 0x02) == 0 &&
                                            std::find(std::begin(remapped_codes), std::end(remapped_codes),
                                                      code) != std::end(remapped_codes));
            } else {
                const std::uint32_t source =
                    unlisted ? unlisted_source : pick(random, {first_mouse, late_mouse});
                const auto x = static_cast<std::int32_t>(random() % 5) - 2;
                const auto y = static_cast<std::int32_t>(random() % 5) - 2;
                const auto buttons =
                    static_cast<std::uint16_t>(random() % 2 == 0 ? 0 : 1U << (random() % 10));
                driver_double::produce_mouse(mouse_record(source, x, y, buttons, tag));
                sequence.remapped.push_back(false);
                sequence.key_of.push_back(0);
            }
        }
        since_settle += burst;
        // Devices arrive while capture runs: their first record costs a refresh.
        if (!keyboard_plugged && random() % 6 == 0) {
            machine.add_keyboard(late_keyboard, 2);
            keyboard_plugged = true;
        }
        if (!mouse_plugged && random() % 6 == 0) {
            machine.add_mouse(late_mouse, 2);
            mouse_plugged = true;
        }
        if (sequence.to_the_bound) {
            // Keeps the driver's own queue (8,192 records per family) from filling, so that the
            // context's queues are what fills up.
            if (since_settle >= 1024) {
                settle();
                since_settle = 0;
                if (driver_double::contexts().empty()) {
                    length = std::min(length, sequence.produced + 64);
                }
            }
            continue;
        }
        const unsigned action = random() % 16;
        if (action < 6) {
            receive_some(context, 1 + random() % 128, sequence);
        } else if (action < 8) {
            settle();
        } else if (action == 8 && random() % 24 == 0) {
            capture::context_cancel(context);
        }
    }
    if (!sequence.to_the_bound && random() % 2 == 0) {
        settle();
        receive_some(context, 8192, sequence);
    }

    // Capture ends; once the thread has let the driver go, the queues hold what the host can no longer
    // receive.
    capture::context_cancel(context);
    if (sequence.with_rules) {
        // A key that the rules left silent, or handed to the host, and that is still down keeps the
        // capture thread watching (it swallows that key's strokes and forwards the rest) until the
        // context goes: the thread has looked at every record once the machine has settled.
        settle();
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!driver_double::contexts().empty() && std::chrono::steady_clock::now() < deadline) {
            Sleep(1);
        }
        EXPECT_TRUE(driver_double::contexts().empty())
            << "seed " << seed << ": the capture thread does not end";
    }
    {
        const std::shared_ptr<capture::Session> session = succeeded(capture::find_session(context));
        const std::lock_guard state(session->state_lock);
        for (const capture::DeviceSlot& slot : session->slots) {
            for (const capture::QueuedStroke& entry : slot.queue) {
                sequence.left_queued.push_back(capture::is_keyboard_device(entry.device)
                                                   ? entry.keyboard.information
                                                   : entry.mouse.information);
            }
        }
        sequence.stop_code = session->stop_code;
    }
    capture::DeliveryReport report;
    capture::context_destroy_reporting(context, report);
    sequence.undelivered = report.undelivered;

    const json system = sim_control({{"action", "system_input"}});
    for (const json& record : system.at("result").at("records")) {
        const bool keyboard = record.contains("keyboard");
        const auto tag = record[keyboard ? "keyboard" : "mouse"]["information"].get<std::uint32_t>();
        if (tag == 0 && sequence.with_rules) {
            continue; // the rules' own output
        }
        (keyboard ? sequence.system_keyboard : sequence.system_mouse).push_back(tag);
    }
    const std::lock_guard lock(refused_mutex);
    for (const std::uint32_t tag : refused_tags) {
        if (tag != 0 || !sequence.with_rules) {
            sequence.refused.push_back(tag);
        }
    }
    return sequence;
}

// What is wrong with the sequence's ledger; empty when every record ended up exactly once.
std::string ledger_problems(const Sequence& sequence) {
    std::vector<std::string> where(sequence.produced + 1);
    std::string problems;
    const auto count = [&](const std::vector<std::uint32_t>& tags, const char* place) {
        for (const std::uint32_t tag : tags) {
            if (tag == 0 || tag > sequence.produced) {
                problems +=
                    "a record tagged " + std::to_string(tag) + " that nobody produced (" + place + "); ";
            } else {
                where[tag] += where[tag].empty() ? place : std::string(" and ") + place;
            }
        }
    };
    count(sequence.host, "host");
    count(sequence.system_keyboard, "system");
    count(sequence.system_mouse, "system");
    count(sequence.left_queued, "queued");
    std::vector<bool> offered(sequence.produced + 1, false);
    for (const std::uint32_t tag : sequence.refused) {
        if (tag != 0 && tag <= sequence.produced) {
            offered[tag] = true;
        }
    }
    unsigned shown = 0;
    std::uint64_t lost = 0;
    std::uint64_t remapped_nowhere = 0;
    for (std::uint32_t tag = 1; tag <= sequence.produced; ++tag) {
        const bool remapped = tag < sequence.remapped.size() && sequence.remapped[tag];
        if (where[tag].empty() && remapped) {
            // Ended in the engine, or was handed back and counted: either is fine.
            ++remapped_nowhere;
            continue;
        }
        if (where[tag].empty()) {
            ++lost;
        }
        const bool doubled = where[tag].find(" and ") != std::string::npos;
        // With rules, the repeats and release of a key whose press the driver refused on every try are
        // not sent either (and are counted).
        bool press_refused = false;
        if (sequence.with_rules && where[tag].empty() && tag < sequence.key_of.size() &&
            sequence.key_of[tag] != 0) {
            for (std::uint32_t earlier = tag - 1; earlier > 0 && !press_refused; --earlier) {
                press_refused = sequence.key_of[earlier] == sequence.key_of[tag] && offered[earlier] &&
                                where[earlier].empty();
            }
        }
        const bool never_offered = where[tag].empty() && !offered[tag] && !press_refused;
        if ((doubled || never_offered) && shown < 8) {
            problems += "record " + std::to_string(tag) + ": " +
                        (doubled ? where[tag] : std::string("lost, never offered to a send")) + "; ";
            ++shown;
        }
    }
    // What the driver refused for good is in the count; a remapped record may be in it too.
    if (sequence.undelivered < lost || sequence.undelivered > lost + remapped_nowhere) {
        problems += std::to_string(lost) + " records lost but " + std::to_string(sequence.undelivered) +
                    " counted as undelivered; ";
    }
    // The system takes each family's records in the order the devices produced them.
    for (const auto* family : {&sequence.system_keyboard, &sequence.system_mouse}) {
        if (const auto it = std::adjacent_find(family->begin(), family->end(), std::greater_equal<>());
            it != family->end()) {
            problems +=
                "the system took " + std::to_string(*(it + 1)) + " after " + std::to_string(*it) + "; ";
        }
    }
    return problems;
}

std::uint64_t seed_from_environment(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : otherwise;
}

TEST(EveryRecordOnce, SeededSequencesWithDriverFaultsAndTheQueueBound) {
    const std::uint64_t replay = seed_from_environment("QUARROW_ORACLE_SEED", 0);
    const std::uint64_t seconds = seed_from_environment("QUARROW_ORACLE_SECONDS", 0);
    // The short run: enough sequences that the queue bound and every kind of fault are met.
    constexpr std::uint64_t short_run = 64;
    // The short run always plays the same sequences; a long one starts somewhere new each time.
    const std::uint64_t first_seed =
        seconds == 0
            ? 1000
            : static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
                  1000000000;
    if (seconds != 0) {
        std::printf("first seed %llu\n", static_cast<unsigned long long>(first_seed));
    }

    driver_double::set_request_recording(false);
    const auto started = std::chrono::steady_clock::now();
    const auto more = [&](std::uint64_t done) {
        if (replay != 0) {
            return done == 0;
        }
        if (seconds != 0) {
            return std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds);
        }
        return done < short_run;
    };
    std::map<std::uint32_t, unsigned> stop_codes;
    std::uint64_t records = 0;
    std::uint64_t sequences = 0;
    unsigned bound_stops = 0;
    unsigned refusals = 0;
    const Watchdog watchdog(std::chrono::seconds(seconds + 120), "the sequences");
    // Seeds that once failed, played first: two one-shot refusals after a refused send of the rules'
    // output, whose key's later strokes were neither sent nor counted.
    const std::uint64_t failed_once[] = {109629895, 109630225};
    for (const std::uint64_t seed : failed_once) {
        if (replay == 0) {
            const Sequence sequence = run_sequence(seed);
            driver_double::install();
            EXPECT_EQ(ledger_problems(sequence), "") << "seed " << seed;
        }
    }
    for (; more(sequences); ++sequences) {
        const std::uint64_t seed = replay != 0 ? replay : first_seed + sequences;
        if (std::getenv("QUARROW_ORACLE_TRACE") != nullptr) {
            std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
            std::fflush(stdout);
        }
        const Sequence sequence = run_sequence(seed);
        driver_double::install();
        if (const std::string problems = ledger_problems(sequence); !problems.empty()) {
            ADD_FAILURE() << "seed " << seed << (sequence.to_the_bound ? " (to the queue bound)" : "")
                          << (sequence.with_rules ? " (with rules)" : "") << ", faults " << sequence.fault
                          << ", stop code " << sequence.stop_code << ", " << sequence.produced
                          << " records: " << problems << "replay with QUARROW_ORACLE_SEED=" << seed;
        }
        if (sequence.to_the_bound && sequence.fault == "none") {
            EXPECT_EQ(sequence.stop_code, ERROR_BUFFER_OVERFLOW)
                << "seed " << seed << " never met the queue bound";
        }
        records += sequence.produced;
        ++stop_codes[sequence.stop_code];
        bound_stops += sequence.stop_code == ERROR_BUFFER_OVERFLOW ? 1 : 0;
        refusals += sequence.refused.empty() ? 0 : 1;
    }
    std::string codes;
    for (const auto& [code, times] : stop_codes) {
        codes += " " + std::to_string(code) + "x" + std::to_string(times);
    }
    std::printf("%llu sequences, %llu records; stop codes:%s; %u refused sends\n",
                static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(records),
                codes.c_str(), refusals);
    if (replay == 0) {
        // The run met what it is here for: the queue bound, a refused send and faults that end capture.
        EXPECT_GT(bound_stops, 0U);
        EXPECT_GT(refusals, 0U);
        EXPECT_GT(stop_codes.size(), 3U);
    }
}

} // namespace
} // namespace quarrow::test
