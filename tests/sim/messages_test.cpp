// FormatMessageA's shape and failures, as Windows behaves.

#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD us_english = 1033;

TEST(SystemMessages, SystemTextsEndInCrLfAndCountWithoutTheNul) {
    for (DWORD code : {0u, 2u, 5u, 6u, 87u, 170u, 183u, 258u, 288u, 995u, 3010u}) {
        for (DWORD language : {us_english, DWORD{0}}) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", language " << language);
            char buffer[1024];
            std::memset(buffer, 'x', sizeof buffer);
            const DWORD length =
                FormatMessageA(system_flags, nullptr, code, language, buffer, sizeof buffer, nullptr);
            ASSERT_GT(length, 2u);
            EXPECT_EQ(std::strlen(buffer), length);
            EXPECT_EQ(std::string(buffer + length - 2, 2), "\r\n");
        }
    }
}

TEST(SystemMessages, KnownTexts) {
    struct Case {
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
    };
    for (const Case& c : cases) {
        char buffer[256] = {};
        const DWORD length =
            FormatMessageA(system_flags, nullptr, c.code, us_english, buffer, sizeof buffer, nullptr);
        EXPECT_EQ(std::string(buffer, length), c.text);
    }
}

TEST(SystemMessages, UnknownCodeFailsWith317) {
    for (DWORD code : {0x2000FFFFu, 0xFFFFFFFFu}) {
        char buffer[64] = {};
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(system_flags, nullptr, code, us_english, buffer, sizeof buffer, nullptr),
                  0u);
        EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    }
}

TEST(SystemMessages, BufferTooSmallFailsWith122) {
    // "Access is denied.\r\n" is 19 characters: 19 leave no room for the NUL.
    char buffer[19] = {};
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(system_flags, nullptr, 5, us_english, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char exact[20] = {};
    EXPECT_EQ(FormatMessageA(system_flags, nullptr, 5, us_english, exact, sizeof exact, nullptr), 19u);
}

} // namespace
