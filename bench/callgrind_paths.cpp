// Instructions on the paths where times are too noisy to compare, counted by callgrind. Run it under
// `valgrind --tool=callgrind --separate-threads=yes`; bench/callgrind_counts.py reads the dumps:
//  - "client_sends": a window of the main thread, which sends one keyboard record at a time through the
//    driver client; the double's I/O control inside is the bare count-1 send, the rest is the client's;
//  - "client_reads": a window of the main thread, which reads batches of 256 keyboard records through
//    the driver client;
//  - forwarding: the capture thread forwards batches of keyboard records that no filter selects, as many
//    turns as the argument says (default 1). callgrind's client requests count the calling thread only,
//    so the capture thread's figures come from its dump at the end of the run, and the script takes the
//    difference of a run of one turn and a run of three: two turns, the thread's start and end cancelled;
//  - one record per wake-up: after the turns, as many rounds as the second argument says (default 0),
//    each one record that the capture thread wakes for, forwards and goes back to its wait; the script
//    takes the difference of a run with such rounds and one without;
//  - the panic chord: with a third argument "chord", rules are set that apply to no device present, so
//    that every record is still forwarded but the panic chord is matched on each; with "chord-escape"
//    the records are presses of Escape, one of the default chord's keys, which the check follows
//    furthest short of the chord itself (each press after the first is a repeat), else presses of A.
//    The script compares the forwarding turns with those of a run without rules.
// Prints the number of records, sends and reads of each part, which the script divides by.

#include "bench_support.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/session.hpp"
#include "driver/driver_context.hpp"
#include "driver/input.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"
#include "rules/document.hpp"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace capture = quarrow::capture;
namespace driver = quarrow::driver;
namespace driver_double = quarrow::driver_double;

constexpr std::uint32_t records_per_turn = 4096;
constexpr int client_sends = 1024;
constexpr int client_reads = 64;
constexpr std::uint32_t read_batch = 256;

// The key of every record: A, or Escape for "chord-escape".
std::uint16_t key_code = 30;

driver::KeyboardInputRecord key(std::uint32_t source, std::uint32_t serial) {
    driver::KeyboardInputRecord record{};
    record.source_id = source;
    record.make_code = key_code;
    record.extra_information = serial;
    return record;
}

bool is_second_keyboard(std::int32_t device) noexcept {
    return device == 2;
}

// The system log gets storage for `records` before anything is counted: a log that grows copies what it
// holds inside whichever send meets it.
void fresh_double_with_room(std::uint32_t records) {
    driver_double::reset();
    for (std::uint32_t i = 0; i < records; ++i) {
        driver_double::produce_keyboard(key(1, i));
    }
    driver_double::reset();
    driver_double::set_request_recording(false);
}

// The driver client on the main thread, with a capture context of its own: sends of one record, then
// reads of full batches. A first pass of each warms up its paths and is not counted.
bool client_windows() {
    fresh_double_with_room(4 * client_sends);
    auto created = driver::create_driver_context(driver::keyboard_family_bit, 0);
    if (created.failed()) {
        std::fprintf(stderr, "cannot create a driver context\n");
        return false;
    }
    driver::DriverContext& context = *created.value().context;
    const driver::KeyboardInputRecord record = key(1, 0);
    bool fine = true;
    for (const bool counted : {false, true}) {
        if (counted) {
            CALLGRIND_ZERO_STATS;
        }
        for (int i = 0; i < client_sends; ++i) {
            const auto sent = driver::send_keyboard_input(context, &record, 1);
            fine = fine && !sent.failed() && sent.value().sent == 1;
        }
        if (counted) {
            CALLGRIND_DUMP_STATS_AT("client_sends");
        }
    }
    std::vector<driver::KeyboardInputRecord> records;
    records.reserve(read_batch);
    for (const bool counted : {false, true}) {
        if (counted) {
            CALLGRIND_ZERO_STATS;
        }
        // The production is the double's work on this thread, outside the client's functions.
        for (int i = 0; i < client_reads; ++i) {
            for (std::uint32_t k = 0; k < read_batch; ++k) {
                driver_double::produce_keyboard(key(1, k));
            }
            const auto read = driver::read_keyboard_input(context, records, read_batch);
            fine = fine && !read.failed() && records.size() == read_batch;
        }
        if (counted) {
            CALLGRIND_DUMP_STATS_AT("client_reads");
        }
    }
    return fine;
}

// Fills the double's queue while the session's io_lock keeps the capture thread from reading, then lets
// it forward the batch; the last record, from the second keyboard, is queued and tells that the batch is
// done.
bool forwarding_turn(capture::InterceptionContext context, capture::Session& session) {
    {
        const std::lock_guard io(session.io_lock);
        for (std::uint32_t i = 0; i + 1 < records_per_turn; ++i) {
            driver_double::produce_keyboard(key(7, i));
        }
        driver_double::produce_keyboard(key(8, records_per_turn));
    }
    if (capture::context_wait(context, INFINITE) != 2) {
        return false;
    }
    quarrow::codec::KeyboardStroke marker{};
    const bool received = capture::context_receive(context, 2, &marker, 1) == 1;
    return received;
}

// One record that no filter selects, and the wait until the capture thread has sent it on: the capture
// thread wakes for it alone.
bool single_round(std::uint32_t serial) {
    const std::size_t before = driver_double::system_log_size();
    driver_double::produce_keyboard(key(7, serial));
    for (int looks = 0; looks < 1'000'000; ++looks) {
        if (driver_double::system_log_size() > before) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const int turns = argc > 1 ? std::atoi(argv[1]) : 1;
    const int singles = argc > 2 ? std::atoi(argv[2]) : 0;
    const bool chord = argc > 3 && std::strncmp(argv[3], "chord", 5) == 0;
    if (argc > 3 && std::strcmp(argv[3], "chord-escape") == 0) {
        key_code = 1;
    }
    const quarrow::bench::PrivateMachine machine;
    driver_double::install();
    if (!client_windows()) {
        std::fprintf(stderr, "the driver client's sends or reads failed\n");
        return 1;
    }
    fresh_double_with_room(4 * records_per_turn);
    driver_double::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
    driver_double::add_device({driver::keyboard_family, 8, 80, {}, 4, true});
    const capture::InterceptionContext context = capture::context_create();
    if (context == 0) {
        std::fprintf(stderr, "cannot create a context\n");
        return 1;
    }
    capture::context_set_filter(context, &is_second_keyboard, 0xFFFF);
    if (chord) {
        const auto parsed = quarrow::rules::parse_rules(
            nlohmann::json::parse(R"({"devices":[{"match":{"device":20},"layers":{"base":{}}}]})"));
        capture::context_set_rules(context, parsed.value().document);
    }
    const auto session = (capture::find_session(context)).value();
    bool fine = true;
    for (int turn = 0; turn < turns; ++turn) {
        fine = fine && forwarding_turn(context, *session);
    }
    for (int round = 0; round < singles; ++round) {
        fine = fine && single_round(static_cast<std::uint32_t>(round));
    }
    capture::context_destroy(context);
    std::printf("client_sends %d\nclient_reads %d\nread_batch %u\nforwarded %u\nsingles %d\n", client_sends,
                client_reads, read_batch, records_per_turn - 1, singles);
    return fine ? 0 : 1;
}
