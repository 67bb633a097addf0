// Handles that fail to close while a context is created or closed. The operation still does its work,
// but its last error tells of the handle left open, and the capture marker's name never stays taken:
// the next capture owner starts normally.

#include "capture_machine.hpp"
#include "sim/core/faults.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrow::test {
namespace {

using nlohmann::json;

// A code that the library never chooses itself (ERROR_IO_DEVICE).
constexpr DWORD injected_error = 1117;
constexpr const char* ok = R"({"ok":true,"result":{}})";

struct Case {
    const char* name;
    // The operation during which the n-th close fails.
    const char* operation;
};

class FailedCloseTest : public testing::TestWithParam<Case> {};

TEST_P(FailedCloseTest, EveryFailedCloseIsTheOperationsOutcome) {
    const Case& c = GetParam();
    const json told = {{"code", injected_error}, {"message", recorded_text("CloseHandle", injected_error)}};
    unsigned failed_closes = 0;
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE("close #" + std::to_string(nth));
        CaptureMachine machine;
        machine.add_keyboard(1, 10);
        JsonSession host;
        if (std::string(c.operation) == "close") {
            ASSERT_EQ(host.text("initialize"), ok);
        }
        sim::faults::inject("CloseHandle", injected_error, sim::faults::Mode::nth, nth);
        EXPECT_EQ(host.text(c.operation), ok);
        const json last = host.last_error();
        const bool fired = !sim::faults::pending("CloseHandle");
        sim::faults::clear();
        if (!fired) {
            EXPECT_EQ(last, (json{{"code", 0}, {"message", ""}}));
            break;
        }
        ++failed_closes;
        EXPECT_EQ(last, told);
        EXPECT_EQ(host.text("close"), ok);
        EXPECT_EQ(host.close(), 0U);

        // Whichever handle stayed open, the marker's name is free again.
        JsonSession next;
        EXPECT_EQ(next.text("initialize"), ok);
        EXPECT_EQ(next.last_error(), (json{{"code", 0}, {"message", ""}}));
        EXPECT_EQ(next.text("close"), ok);
    }
    EXPECT_GT(failed_closes, 0U) << c.operation << " closes no handle";
}

const Case cases[] = {
    // The setup pass's handles and the driver's queries, in a creation that succeeds all the same.
    {"initialize", "initialize"},
    // The driver's handle and events, the session's events and the marker.
    {"close", "close"},
};

INSTANTIATE_TEST_SUITE_P(Capture, FailedCloseTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace quarrow::test
