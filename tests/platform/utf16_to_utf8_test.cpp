// UTF-16 to UTF-8 as the system converts it: every kind of character, surrogates that have no partner
// (lone, at either end, reversed), NUL units, and the empty text, with unpaired surrogates replaced and
// refused.

#include "platform/utf16_to_utf8.hpp"
#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using quarrow::UnpairedSurrogates;
using quarrow::utf16_to_utf8;

const std::string fffd = "\xef\xbf\xbd";

struct Case {
    const char* name;
    std::vector<std::uint16_t> units;
    std::string replaced;
    std::optional<std::string> refused; // nothing: the text does not convert
};

wide_string wide(const std::vector<std::uint16_t>& units) {
    wide_string text;
    for (const std::uint16_t unit : units) {
        text.push_back(static_cast<WCHAR>(unit));
    }
    return text;
}

TEST(Utf16ToUtf8, ConvertsOrRefusesAsAsked) {
    const std::vector<Case> cases = {
        {"empty", {}, "", ""},
        {"ASCII", {'H', 'I', 'D'}, "HID", "HID"},
        {"two and three bytes", {0x00E9, 0x20AC}, "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
        {"around the surrogates",
         {0xD7FF, 0xE000, 0xFFFF},
         "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
         "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
        {"a pair", {0xD83D, 0xDE00}, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"lowest and highest pair",
         {0xD800, 0xDC00, 0xDBFF, 0xDFFF},
         "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {"lone high inside", {'a', 0xD800, 'b'}, "a" + fffd + "b", std::nullopt},
        {"lone high at the end", {'a', 0xDBFF}, "a" + fffd, std::nullopt},
        {"lone low", {0xDC00}, fffd, std::nullopt},
        {"low before high", {0xDC00, 0xD800}, fffd + fffd, std::nullopt},
        {"high before a pair", {0xD800, 0xD800, 0xDC00}, fffd + "\xf0\x90\x80\x80", std::nullopt},
        {"NUL units are characters", {'a', 0, 'b', 0}, std::string("a\0b\0", 4), std::string("a\0b\0", 4)},
    };
    for (const Case& c : cases) {
        const wide_string text = wide(c.units);
        EXPECT_EQ(utf16_to_utf8(text, UnpairedSurrogates::replaced), std::optional<std::string>(c.replaced))
            << c.name;
        EXPECT_EQ(utf16_to_utf8(text, UnpairedSurrogates::refused), c.refused) << c.name;
    }
}

// The system message of an unknown code converts to nothing, and its reason must survive: the empty
// text asks the system nothing.
TEST(Utf16ToUtf8, TheEmptyTextLeavesTheLastErrorAlone) {
    for (const UnpairedSurrogates unpaired : {UnpairedSurrogates::replaced, UnpairedSurrogates::refused}) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        EXPECT_EQ(utf16_to_utf8(wide_view(), unpaired), std::optional<std::string>(""));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    }
}

} // namespace
