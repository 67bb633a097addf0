// What a host meets once capture has stopped (a cancel, a revocation by the driver, the queue bound) and
// on a machine without the driver: every operation answers, again and again on one thread, with the same
// bytes and the same last error each time, and none raises a C++ exception on the host's thread. Under
// Wine the second such exception on a host's own stack ends the host's process.

#include "capture_machine.hpp"
#include "support/raised_exceptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarrow::test {
namespace {

using nlohmann::json;

constexpr const char* stopped_message = "Capture stopped; close/reopen after resolving the error";

// How capture ends.
enum class Stop { cancel, revocation, queue_bound };

struct Case {
    const char* name;
    Stop stop;
    DWORD stop_code; // what "Capture stopped" reports
};

// Every operation on the stopped context, with the answer and the last error it leaves.
struct Expected {
    json request;
    std::string answer;
    json last_error;
};

class AfterStopTest : public testing::TestWithParam<Case> {
protected:
    CaptureMachine machine;
    JsonSession host;

    void stop_capture(Stop stop) {
        machine.add_keyboard(1, 7);
        machine.add_mouse(2, 8);
        host.result("set_filter", {{"kind", "keyboard"}, {"filter", 1}});
        switch (stop) {
        case Stop::cancel:
            host.result("cancel");
            break;
        case Stop::revocation:
            driver_double::revoke();
            break;
        case Stop::queue_bound:
            for (std::uint32_t i = 0; i <= 8192; ++i) {
                machine.key(1, 30);
                if (i % 1000 == 999) {
                    machine.settle(); // keeps the driver's own queue from filling up
                }
            }
            break;
        }
        // The capture thread has released the driver.
        ASSERT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    }
};

TEST_P(AfterStopTest, EveryOperationAnswersTheSameTwiceWithoutRaising) {
    const Case& c = GetParam();
    stop_capture(c.stop);
    const json stopped{{"code", c.stop_code},
                       {"message", recorded_windows_failure(stopped_message, c.stop_code)}};
    const json success{{"code", 0}, {"message", ""}};
    const json released{{"code", 87}, {"message", recorded_text("Capture context is closed", 87)}};
    const std::vector<Expected> expected = {
        {{{"operation", "hardware_id"}, {"arguments", {{"device", 1}}}},
         R"({"ok":true,"result":{"hardware_id":""}})",
         released},
        {{{"operation", "hardware_id"}, {"arguments", {{"device", 11}}}},
         R"({"ok":true,"result":{"hardware_id":""}})",
         released},
        {{{"operation", "get_filter"}, {"arguments", {{"device", 1}}}},
         R"({"ok":true,"result":{"filter":0}})",
         stopped},
        {{{"operation", "set_filter"}, {"arguments", {{"kind", "all"}, {"filter", 2}}}},
         R"({"ok":true,"result":{}})",
         stopped},
        {{{"operation", "get_precedence"}, {"arguments", {{"device", 1}}}},
         R"({"ok":true,"result":{"precedence":0}})",
         success},
        {{{"operation", "set_precedence"}, {"arguments", {{"device", 1}, {"precedence", 0}}}},
         R"({"ok":true,"result":{}})",
         success},
        {{{"operation", "wait"}, {"arguments", {{"timeout", 1}}}},
         R"({"ok":true,"result":{"device":0}})",
         stopped},
        {{{"operation", "receive"}, {"arguments", {{"device", 1}, {"limit", 4}}}},
         R"({"ok":true,"result":{"device":1,"strokes":[]}})",
         stopped},
        {{{"operation", "send"}, {"arguments", {{"device", 1}, {"strokes", {json::object()}}}}},
         R"({"ok":true,"result":{"accepted":0}})",
         stopped},
        {{{"operation", "receive_all"}, {"arguments", {{"limit", 4}}}},
         R"({"ok":true,"result":{"strokes":[]}})",
         stopped},
        {{{"operation", "send_all"},
          {"arguments", {{"strokes", {{{"device", 11}, {"stroke", {{"x", 1}}}}}}}}},
         R"({"ok":true,"result":{"accepted":0}})",
         stopped},
        {{{"operation", "exchange"}, {"arguments", {{"timeout", 1}, {"limit", 4}}}},
         R"({"ok":true,"result":{"accepted":0,"strokes":[]}})",
         stopped},
        {{{"operation", "cancel"}}, R"({"ok":true,"result":{}})", success},
        {{{"operation", "initialize"}}, R"({"ok":true,"result":{}})", success},
    };
    const std::uint64_t raised_before = exceptions_raised_on_host_threads();
    for (int round = 0; round < 3; ++round) {
        for (const Expected& e : expected) {
            const std::string name = e.request["operation"].get<std::string>();
            const json arguments = e.request.contains("arguments") ? e.request["arguments"] : json::object();
            // "initialize" on a live context records nothing: the last error is the one before it.
            const json before = host.last_error();
            EXPECT_EQ(host.text(name, arguments), e.answer) << name << ", round " << round;
            EXPECT_EQ(host.last_error(), name == "initialize" ? before : e.last_error)
                << name << ", round " << round;
        }
    }
    EXPECT_EQ(exceptions_raised_on_host_threads() - raised_before, 0U)
        << describe_raised_since(raised_before);
}

INSTANTIATE_TEST_SUITE_P(Stops, AfterStopTest,
                         testing::Values(Case{"cancel", Stop::cancel, ERROR_OPERATION_ABORTED},
                                         Case{"revocation", Stop::revocation, ERROR_OPERATION_ABORTED},
                                         Case{"queue_bound", Stop::queue_bound, ERROR_BUFFER_OVERFLOW}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(WithoutDriverTest, InstalledAnswersFalseAgainAndAgainWithoutRaising) {
    CaptureMachine machine;
    JsonSession host;
    driver_double::set_installed(false);
    const json reason{
        {"code", 2},
        {"message", recorded_windows_failure("Open Quarrow (install driver and run as administrator)", 2)}};
    // A context's creation meets the missing driver first in the setup pass.
    const json refused{
        {"code", 2},
        {"message", recorded_windows_failure(
                        "Driver initialization failed; run Setup and restart Windows if requested", 2)}};
    const std::uint64_t raised_before = exceptions_raised_on_host_threads();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(host.text("installed"), R"({"ok":true,"result":{"installed":false}})") << round;
        EXPECT_EQ(host.last_error(), reason) << round;
        EXPECT_EQ(host.text("initialize"),
                  R"({"code":2,"message":"Cannot create interception context","ok":false})")
            << round;
        EXPECT_EQ(host.last_error(), refused) << round;
    }
    EXPECT_EQ(exceptions_raised_on_host_threads() - raised_before, 0U)
        << describe_raised_since(raised_before);
}

} // namespace
} // namespace quarrow::test
