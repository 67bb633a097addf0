#include "setup/report.hpp"

#include <gtest/gtest.h>

namespace quarrow::setup {
namespace {

TEST(RecordFailure, KeepsTheFirstFailureAndStandsInGeneralFailureForZero) {
    struct Case {
        std::vector<std::uint32_t> recorded;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{5}, 5},
        {{0}, ERROR_GEN_FAILURE},
        {{0, 5}, ERROR_GEN_FAILURE},
        {{32, 1168, 0, 2}, 32},
        {{0xFFFFFFFFU, 5}, 0xFFFFFFFFU},
    };
    for (const Case& c : cases) {
        DeviceSetupReport report;
        for (const std::uint32_t code : c.recorded) {
            record_failure(report, code);
        }
        EXPECT_EQ(report.error, c.expected) << "first recorded " << c.recorded.front();
    }
}

TEST(RecordFailure, LeavesCountersNotesAndFlagsAlone) {
    DeviceSetupReport report;
    report.associated_count = 2;
    report.skipped_count = 1;
    report.restart_required = true;
    report.notes.push_back(DeviceSetupNote{WIDE("HID\\X\\1"), WIDE("note"), 32});
    record_failure(report, 21);
    EXPECT_EQ(report.error, 21U);
    EXPECT_EQ(report.associated_count, 2U);
    EXPECT_EQ(report.skipped_count, 1U);
    EXPECT_TRUE(report.restart_required);
    EXPECT_FALSE(report.succeeded);
    ASSERT_EQ(report.notes.size(), 1U);
    EXPECT_EQ(report.notes[0].code, 32);
}

} // namespace
} // namespace quarrow::setup
