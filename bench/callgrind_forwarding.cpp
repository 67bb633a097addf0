// Instructions per forwarded record, counted by callgrind where times are too noisy to compare: a batch
// of keyboard records that no filter selects is read by the capture thread and forwarded record by
// record, and the program marks the stretch to count with callgrind's client requests. Run it under
// `valgrind --tool=callgrind`; bench/callgrind_counts.sh reads the counts per function.
// Prints the number of forwarded records, which the script divides by.

#include "bench_support.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/session.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <mutex>

namespace {

namespace capture = quarrow::capture;
namespace driver = quarrow::driver;
namespace driver_double = quarrow::driver_double;

constexpr std::uint32_t records_per_turn = 4096;

driver::KeyboardInputRecord key(std::uint32_t source, std::uint32_t serial) {
    driver::KeyboardInputRecord record{};
    record.source_id = source;
    record.make_code = 30;
    record.extra_information = serial;
    return record;
}

bool is_second_keyboard(std::int32_t device) noexcept {
    return device == 2;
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
    return capture::context_receive(context, 2, &marker, 1) == 1;
}

} // namespace

int main() {
    const quarrow::bench::PrivateMachine machine;
    driver_double::install();
    driver_double::reset();
    // The system log gets its storage before anything is counted.
    for (std::uint32_t i = 0; i < 4 * records_per_turn; ++i) {
        driver_double::produce_keyboard(key(1, i));
    }
    driver_double::reset();
    driver_double::set_request_recording(false);
    driver_double::add_device({driver::keyboard_family, 7, 70, {}, 4, true});
    driver_double::add_device({driver::keyboard_family, 8, 80, {}, 4, true});
    const capture::InterceptionContext context = capture::context_create();
    if (context == 0) {
        std::fprintf(stderr, "cannot create a context\n");
        return 1;
    }
    capture::context_set_filter(context, &is_second_keyboard, 0xFFFF);
    const auto session = (capture::find_session(context)).value();
    // A first turn warms up every path and is not counted.
    bool fine = forwarding_turn(context, *session);
    CALLGRIND_ZERO_STATS;
    fine = fine && forwarding_turn(context, *session);
    CALLGRIND_DUMP_STATS_AT("forwarding");
    capture::context_destroy(context);
    std::printf("forwarded %u\n", records_per_turn - 1);
    return fine ? 0 : 1;
}
