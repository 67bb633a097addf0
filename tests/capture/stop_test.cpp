// Stopping capture when the system refuses to set an event: "close", "cancel" and the exported close
// end the capture thread all the same, in bounded time, record the failure, and leave the machine free
// for the next capture owner.

#include "capture_machine.hpp"
#include "support/sim_machine.hpp"

#include <rezozaviverAdadARA.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

namespace quarrow::test {
namespace {

using nlohmann::json;

// Runs `body` on a thread of its own; when it has not returned within the limit the test fails and the
// process ends at once, since the hung thread could never be joined.
template <typename Body> auto within_limit(const char* what, Body body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << what << " hangs";
        std::fprintf(stderr, "%s hangs: ending the test process\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    return done.get();
}

// The answer of an operation and the last error it left, read on the same thread.
std::pair<std::string, json> then_last_error(const JsonSession& host, const std::string& operation) {
    std::string answer = host.text(operation);
    return {std::move(answer), host.last_error()};
}

// How the host stops capture.
enum class Stop { close_operation, exported_close, cancel_then_close };

struct Case {
    const char* name;
    Stop stop;
    json fault; // members of the "fault" action on SetEvent
};

class StopTest : public testing::TestWithParam<Case> {
protected:
    CaptureMachine machine;
};

TEST_P(StopTest, StoppingEndsCaptureAndRecordsTheFailedSignal) {
    const Case& c = GetParam();
    const std::string failure = recorded_text("SetEvent", ERROR_GEN_FAILURE);
    const std::size_t handles = open_handles();
    {
        JsonSession host;
        machine.add_keyboard(1, 10);
        ASSERT_EQ(host.text("initialize"), R"({"ok":true,"result":{}})");
        json fault{{"action", "fault"}, {"function", "SetEvent"}, {"error", ERROR_GEN_FAILURE}};
        fault.update(c.fault);
        ASSERT_EQ(sim_control(fault).value("ok", false), true);

        if (c.stop == Stop::cancel_then_close) {
            EXPECT_EQ(within_limit("cancel", [&] { return host.text("cancel"); }),
                      R"({"ok":true,"result":{}})");
            // The capture thread ends and lets the driver go, even when the cancellation event stayed clear.
            EXPECT_TRUE(eventually([] { return driver_double::contexts().empty(); }));
            const json waited = host.call("wait", {{"timeout", 0}});
            EXPECT_EQ(waited.at("result"), (json{{"device", 0}}));
        }
        if (c.stop == Stop::exported_close) {
            EXPECT_EQ(within_limit("node_quarrow_json_close", [&] { return host.close(); }), 0U);
        } else {
            // The last error belongs to the thread that closed.
            const auto [closed, last] = within_limit("close", [&] { return then_last_error(host, "close"); });
            EXPECT_EQ(closed, R"({"ok":true,"result":{}})");
            if (c.stop == Stop::close_operation || c.fault.value("mode", "") == "always") {
                EXPECT_EQ(last, (json{{"code", ERROR_GEN_FAILURE}, {"message", failure}}));
            }
        }
        sim_control({{"action", "reset"}});
    }
    EXPECT_TRUE(driver_double::contexts().empty());
    EXPECT_EQ(driver_double::open_driver_handles(), 0U);
    EXPECT_EQ(open_handles(), handles);

    // The marker is free again: the next capture owner starts and stops normally.
    JsonSession next;
    machine.add_keyboard(1, 10);
    EXPECT_EQ(next.text("initialize"), R"({"ok":true,"result":{}})");
    EXPECT_EQ(next.text("close"), R"({"ok":true,"result":{}})");
    EXPECT_EQ(next.last_error(), (json{{"code", 0}, {"message", ""}}));
}

// The events that stopping sets, in order: the cancellation event and the readiness event by the host's
// stop, then the readiness event by the capture thread's own stop sequence.
const Case cases[] = {
    {"cancellation_event", Stop::close_operation, json::object()},
    {"readiness_event", Stop::close_operation, {{"mode", "nth"}, {"nth", 2}}},
    {"readiness_event_of_the_thread", Stop::close_operation, {{"mode", "nth"}, {"nth", 3}}},
    {"every_event", Stop::close_operation, {{"mode", "always"}}},
    {"exported_close", Stop::exported_close, json::object()},
    {"exported_close_every_event", Stop::exported_close, {{"mode", "always"}}},
    {"cancel", Stop::cancel_then_close, json::object()},
    {"cancel_every_event", Stop::cancel_then_close, {{"mode", "always"}}},
};

INSTANTIATE_TEST_SUITE_P(FailedSetEvent, StopTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(StopTest, ACancelWhoseSignalFailsRecordsIt) {
    CaptureMachine machine;
    JsonSession host;
    machine.add_keyboard(1, 10);
    ASSERT_EQ(host.text("initialize"), R"({"ok":true,"result":{}})");
    sim_control({{"action", "fault"}, {"function", "SetEvent"}, {"error", ERROR_GEN_FAILURE}});
    const auto [cancelled, last] = within_limit("cancel", [&] { return then_last_error(host, "cancel"); });
    EXPECT_EQ(cancelled, R"({"ok":true,"result":{}})");
    EXPECT_EQ(last,
              (json{{"code", ERROR_GEN_FAILURE}, {"message", recorded_text("SetEvent", ERROR_GEN_FAILURE)}}));
    // Capture has stopped for good all the same.
    EXPECT_EQ(host.call("receive", {{"device", 1}}).at("result"),
              (json{{"device", 1}, {"strokes", json::array()}}));
    EXPECT_EQ(host.last_error().at("code"), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(within_limit("close", [&] { return host.text("close"); }), R"({"ok":true,"result":{}})");
}

} // namespace
} // namespace quarrow::test
