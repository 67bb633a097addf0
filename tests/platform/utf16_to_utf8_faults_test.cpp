// The conversion asks the system twice, to measure and then to write, and a failure of either call is
// a text that does not convert, never a part of one.

#include "platform/utf16_to_utf8.hpp"
#include "platform/win32.hpp"
#include "sim/core/faults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quarrow::UnpairedSurrogates;
using quarrow::utf16_to_utf8;

class Utf16ToUtf8Faults : public testing::Test {
protected:
    void TearDown() override { sim::faults::clear(); }
};

TEST_F(Utf16ToUtf8Faults, AFailedCallConvertsNothing) {
    const wide_view text = WIDE("HID\\VID_046D");
    for (const UnpairedSurrogates unpaired : {UnpairedSurrogates::replaced, UnpairedSurrogates::refused}) {
        for (const unsigned nth : {1u, 2u}) {
            SCOPED_TRACE(nth);
            sim::faults::inject("WideCharToMultiByte", ERROR_NOT_ENOUGH_MEMORY, sim::faults::Mode::nth, nth);
            EXPECT_EQ(utf16_to_utf8(text, unpaired), std::nullopt);
            EXPECT_FALSE(sim::faults::pending("WideCharToMultiByte"));
            sim::faults::clear();
        }
        // Without a fault, the same text converts, in two calls.
        sim::faults::count_calls(true);
        EXPECT_EQ(utf16_to_utf8(text, unpaired), std::optional<std::string>("HID\\VID_046D"));
        EXPECT_EQ(sim::faults::calls("WideCharToMultiByte"), 2u);
        sim::faults::clear();
    }
}

} // namespace
