// FormatMessageA's and FormatMessageW's shape and failures, as Windows behaves.

#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD us_english = 1033;

// Codes whose texts both Windows and Wine have (Wine has none for 258 and 3010, for example).
TEST(SystemMessages, SystemTextsEndInCrLfAndCountWithoutTheNul) {
    for (DWORD code : {0u, 2u, 5u, 6u, 8u, 87u, 122u, 170u, 183u, 259u, 288u, 995u, 1460u}) {
        for (DWORD language : {us_english, DWORD{0}}) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", language " << language);
            char buffer[1024];
            std::memset(buffer, 'x', sizeof buffer);
            const DWORD length =
                FormatMessageA(system_flags, nullptr, code, language, buffer, sizeof buffer, nullptr);
            EXPECT_GT(length, 2u);
            if (length <= 2) {
                continue;
            }
            EXPECT_EQ(std::strlen(buffer), length);
            EXPECT_EQ(std::string(buffer + length - 2, 2), "\r\n");
        }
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
    char large[1024] = {};
    const DWORD length = FormatMessageA(system_flags, nullptr, 5, us_english, large, sizeof large, nullptr);
    ASSERT_GT(length, 0u);
    // The size counts the NUL: exactly the text's length leaves no room for it.
    std::string buffer(length, '#');
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(system_flags, nullptr, 5, us_english, buffer.data(), length, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    buffer.assign(length + 1, '#');
    EXPECT_EQ(FormatMessageA(system_flags, nullptr, 5, us_english, buffer.data(), length + 1, nullptr),
              length);
    EXPECT_EQ(buffer.substr(0, length), std::string(large, length));
}

// The wide form writes the US English texts of the narrow form (ASCII) as UTF-16, counts in UTF-16 units
// and fails as the narrow form does.
TEST(SystemMessages, TheWideFormWritesTheSameTexts) {
    for (DWORD code : {2u, 5u, 87u, 995u}) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        char narrow[1024] = {};
        const DWORD length =
            FormatMessageA(system_flags, nullptr, code, us_english, narrow, sizeof narrow, nullptr);
        ASSERT_GT(length, 0u);
        std::basic_string<WCHAR> wide(length + 1, WCHAR{'#'});
        SetLastError(0);
        EXPECT_EQ(FormatMessageW(system_flags, nullptr, code, us_english, wide.data(), length, nullptr), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(FormatMessageW(system_flags, nullptr, code, us_english, wide.data(), length + 1, nullptr),
                  length);
        EXPECT_EQ(wide, std::basic_string<WCHAR>(narrow, narrow + length) + WCHAR{0});
    }
    WCHAR buffer[64] = {};
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(system_flags, nullptr, 0x2000FFFF, us_english, buffer, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

} // namespace
