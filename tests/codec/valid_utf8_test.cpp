// Making a text well-formed UTF-8: each maximal ill-formed subpart becomes one U+FFFD, and well-formed
// text, four-byte characters included, passes unchanged.
#include "codec/valid_utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string fffd = "\xef\xbf\xbd";

struct Case {
    const char* name;
    std::string text;
    std::string valid;
};

TEST(ValidUtf8, ReplacesEachMaximalIllFormedSubpart) {
    const std::vector<Case> cases = {
        {"ASCII", "plain text", "plain text"},
        {"every length", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"edges of the ranges", "\xc2\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf",
         "\xc2\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
        {"cut at the end", "ab\xf0\x9f\x98", "ab" + fffd},
        {"cut before ASCII", "\xe2\x82x", fffd + "x"},
        {"lone continuation bytes", "\x80\xbf", fffd + fffd},
        {"bytes never used", "\xc0\xc1\xf5\xff", fffd + fffd + fffd + fffd},
        {"overlong two bytes", "\xc0\xaf", fffd + fffd},
        {"overlong three bytes", "\xe0\x80\xaf", fffd + fffd + fffd},
        {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"a cut character before a whole one", "\xdf\xc3\xa9", fffd + "\xc3\xa9"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quarrow::codec::valid_utf8(c.text), c.valid) << c.name;
    }
}

} // namespace
