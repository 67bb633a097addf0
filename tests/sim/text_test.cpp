// UTF-8 conversion and ordinal comparison, as Windows behaves.

#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WideToUtf8, MeasuresAndConverts) {
    const WCHAR text[] = WIDE("A\u00e9\u20ac\U0001F600"); // 1 + 2 + 3 + 4 bytes
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 5, nullptr, 0, nullptr, nullptr), 10);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 11); // with the NUL
    char out[11] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr), 11);
    EXPECT_EQ(std::string(out), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(WideToUtf8, TooSmallBufferFailsWith122) {
    const WCHAR text[] = WIDE("abc");
    char out[2] = {};
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 3, out, sizeof out, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(WideToUtf8, UnpairedSurrogates) {
    const WCHAR lone_high[] = {u'a', 0xD800, u'b'};
    const WCHAR lone_low[] = {0xDC00};
    for (const auto& [text, length] : {std::pair{lone_high, 3}, std::pair{lone_low, 1}}) {
        SetLastError(0);
        EXPECT_EQ(
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr),
            0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
    // Without the flag the unpaired unit becomes U+FFFD.
    char out[8] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone_high, 3, out, sizeof out, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(out, 5), "a\xEF\xBF\xBD"
                                   "b");
}

TEST(Utf8ToWide, MeasuresConvertsAndRefusesIllFormedInput) {
    const char text[] = "A\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 5); // A, é, two surrogates, NUL
    WCHAR out[5] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 5), 5);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out), 4), u"A\u00e9\U0001F600");
    WCHAR small[2] = {};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, nullptr, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

TEST(CompareStringOrdinal, OrdersByCodeUnitAndFoldsCaseOnRequest) {
    struct Case {
        const WCHAR* first;
        const WCHAR* second;
        BOOL ignore_case;
        int expected;
    };
    const Case cases[] = {
        {WIDE("abc"), WIDE("abc"), FALSE, CSTR_EQUAL},
        {WIDE("abc"), WIDE("ABC"), FALSE, CSTR_GREATER_THAN},
        {WIDE("abc"), WIDE("ABC"), TRUE, CSTR_EQUAL},
        {WIDE("ab"), WIDE("abc"), TRUE, CSTR_LESS_THAN},
        {WIDE("HID\\VID_1"), WIDE("hid\\vid_1"), TRUE, CSTR_EQUAL},
        {WIDE("\u00e9t\u00e9"), WIDE("\u00c9T\u00c9"), TRUE, CSTR_EQUAL},
        {WIDE("\u00ff"), WIDE("\u0178"), TRUE, CSTR_EQUAL},
        {WIDE("a"), WIDE("\u00e0"), TRUE, CSTR_LESS_THAN},
        {WIDE("_"), WIDE("a"), TRUE, CSTR_GREATER_THAN}, // '_' (0x5F) sorts after 'A' (0x41)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareStringOrdinal(c.first, -1, c.second, -1, c.ignore_case), c.expected);
    }
    EXPECT_EQ(CompareStringOrdinal(WIDE("abcX"), 3, WIDE("ABCY"), 3, TRUE), CSTR_EQUAL);
}

TEST(CompareFileTime, OrdersBothHalves) {
    const FILETIME early{0xFFFFFFFF, 1};
    const FILETIME late{0, 2};
    EXPECT_EQ(CompareFileTime(&early, &late), -1);
    EXPECT_EQ(CompareFileTime(&late, &early), 1);
    EXPECT_EQ(CompareFileTime(&late, &late), 0);
}

} // namespace
