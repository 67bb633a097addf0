// Well-formed UTF-8: the check of one sequence at the edges of its ranges and against the definition of
// UTF-8 for every text of up to three bytes, and a text made well-formed, where each maximal ill-formed
// subpart becomes one U+FFFD and well-formed text, four-byte characters included, passes unchanged.
#include "codec/valid_utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using quarrow::codec::utf8_sequence_at;
using quarrow::codec::Utf8Sequence;

const std::string fffd = "\xef\xbf\xbd";

struct SequenceCase {
    const char* name;
    std::string text;
    std::size_t length;  // of the sequence at the first byte; 0 when it is ill-formed
    std::size_t subpart; // of the ill-formed one
};

TEST(Utf8Sequence, EdgesOfTheRanges) {
    const std::vector<SequenceCase> cases = {
        {"NUL", std::string(1, '\0'), 1, 1},
        {"last ASCII", "\x7f", 1, 1},
        {"ASCII before a cut sequence", "a\xe2", 1, 1},
        {"stray continuation, lowest", "\x80", 0, 1},
        {"stray continuation, highest", "\xbf\x80", 0, 1},
        {"overlong two bytes C0", "\xc0\x80", 0, 1},
        {"overlong two bytes C1", "\xc1\xbf", 0, 1},
        {"lowest two bytes U+0080", "\xc2\x80", 2, 1},
        {"highest two bytes U+07FF", "\xdf\xbf", 2, 1},
        {"two bytes, second not a continuation", "\xc3(", 0, 1},
        {"two bytes cut", "\xc3", 0, 1},
        {"overlong three bytes", "\xe0\x9f\xbf", 0, 1},
        {"lowest three bytes U+0800", "\xe0\xa0\x80", 3, 1},
        {"last before the surrogates U+D7FF", "\xed\x9f\xbf", 3, 1},
        {"high surrogate U+D800", "\xed\xa0\x80", 0, 1},
        {"low surrogate U+DFFF", "\xed\xbf\xbf", 0, 1},
        {"first after the surrogates U+E000", "\xee\x80\x80", 3, 1},
        {"highest three bytes U+FFFF", "\xef\xbf\xbf", 3, 1},
        {"three bytes, third not a continuation", "\xe2\x82x", 0, 2},
        {"three bytes cut after two", "\xe2\x82", 0, 2},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0, 1},
        {"lowest four bytes U+10000", "\xf0\x90\x80\x80", 4, 1},
        {"highest code point U+10FFFF", "\xf4\x8f\xbf\xbf", 4, 1},
        {"above U+10FFFF after F4", "\xf4\x90\x80\x80", 0, 1},
        {"lead F5 never used", "\xf5\x80\x80\x80", 0, 1},
        {"lead FF never used", "\xff", 0, 1},
        {"four bytes cut after three", "\xf0\x9f\x98", 0, 3},
        {"four bytes, fourth not a continuation", "\xf0\x9f\x98\xc3\xa9", 0, 3},
    };
    for (const SequenceCase& c : cases) {
        const Utf8Sequence sequence = utf8_sequence_at(c.text, 0);
        EXPECT_EQ(sequence.length, c.length) << c.name;
        if (c.length == 0) {
            EXPECT_EQ(sequence.subpart, c.subpart) << c.name;
        }
    }
    // The check starts where it is asked to, and stops at the end of the text.
    EXPECT_EQ(utf8_sequence_at("ab\xc3\xa9", 2).length, 2u);
    EXPECT_EQ(utf8_sequence_at(std::string_view("\xc3\xa9", 1), 0).length, 0u);
}

// The reading of UTF-8 from its definition: the lead byte says how many bytes follow, each continuation
// adds six bits, and the sequence is well-formed when it is the shortest form of a code point that is
// no surrogate and at most U+10FFFF.
std::size_t defined_length(const unsigned char* bytes, std::size_t size) {
    const unsigned lead = bytes[0];
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (size < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (bytes[i] & 0x3F);
    }
    const char32_t shortest_above[] = {0, 0, 0x7F, 0x7FF, 0xFFFF};
    const bool overlong = point <= shortest_above[length];
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    return overlong || surrogate || point > 0x10FFFF ? 0 : length;
}

TEST(Utf8Sequence, AgreesWithTheDefinitionOnEveryShortText) {
    std::size_t disagreements = 0;
    const auto check = [&](const unsigned char* bytes, std::size_t size) {
        const std::string_view text(reinterpret_cast<const char*>(bytes), size);
        const std::size_t expected = defined_length(bytes, size);
        const std::size_t found = utf8_sequence_at(text, 0).length;
        if (found != expected && ++disagreements <= 10) {
            ADD_FAILURE() << "bytes " << std::hex << unsigned{bytes[0]} << ' '
                          << (size > 1 ? unsigned{bytes[1]} : 0u) << ' '
                          << (size > 2 ? unsigned{bytes[2]} : 0u) << ' '
                          << (size > 3 ? unsigned{bytes[3]} : 0u) << " (" << size << " bytes): " << found
                          << " instead of " << expected;
        }
    };
    unsigned char bytes[4] = {};
    for (unsigned a = 0; a < 256; ++a) {
        bytes[0] = static_cast<unsigned char>(a);
        check(bytes, 1);
        for (unsigned b = 0; b < 256; ++b) {
            bytes[1] = static_cast<unsigned char>(b);
            check(bytes, 2);
            for (unsigned c = 0; c < 256; ++c) {
                bytes[2] = static_cast<unsigned char>(c);
                check(bytes, 3);
            }
        }
    }
    // Four bytes: every lead and second byte, the rest at the edges of the continuation range and just
    // outside it.
    for (unsigned a = 0xC0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            for (const unsigned c : {0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
                for (const unsigned d : {0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
                    const unsigned char four[4] = {
                        static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                        static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
                    check(four, 4);
                }
            }
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

struct Case {
    const char* name;
    std::string text;
    std::string valid;
};

TEST(ValidUtf8, ReplacesEachMaximalIllFormedSubpart) {
    const std::vector<Case> cases = {
        {"empty", "", ""},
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
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", fffd + fffd + fffd + fffd},
        {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"surrogate pair as two characters", "\xed\xa0\xbd\xed\xb8\x80",
         fffd + fffd + fffd + fffd + fffd + fffd},
        {"above U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"a cut character before a whole one", "\xdf\xc3\xa9", fffd + "\xc3\xa9"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quarrow::codec::valid_utf8(c.text), c.valid) << c.name;
    }
}

} // namespace
