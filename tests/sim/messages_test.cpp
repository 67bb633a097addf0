// FormatMessageA's and FormatMessageW's shape and failures, as Windows behaves in whatever language it is
// installed in: the Windows build runs these tests on a Portuguese and a Russian Windows too, so a text is
// checked by its shape and by the two forms agreeing, never by its words. The simulated machine's own
// wording is checked in system_texts_test.cpp.

#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const DWORD us_english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The ways to ask for the system's own language: the search of language 0, the user's default and the
// system's default. Every Windows has its texts in them.
const DWORD default_languages[] = {0, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)};

// Greenlandic (Greenland): a language that Windows offers no texts in (nor does Wine).
const DWORD language_without_texts = MAKELANGID(0x6F, 0x01);

// The codes whose texts the library composes, as far as both Windows and Wine word them (Wine has none
// for 258 and 3010, for example).
const DWORD worded_codes[] = {0,   2,   5,   6,   8,   13,  21,  31,  32,   50,   68,   87,  110,
                              111, 122, 170, 183, 259, 288, 534, 995, 1167, 1306, 1460, 1815};

// The code page of the narrow form's texts: the ANSI code page on Windows. The simulated machine has no
// ANSI code page; its texts are ASCII, which UTF-8 writes alike.
#if defined(_WIN32)
constexpr UINT narrow_code_page = CP_ACP;
#else
constexpr UINT narrow_code_page = CP_UTF8;
#endif

bool localized_run() {
    const char* expected = std::getenv("QUARROW_EXPECT_LOCALIZED_TEXTS");
    return expected != nullptr && std::string(expected) == "1";
}

// Every call writes into a buffer of `room` characters, each first set to '#', whatever size it passes:
// what the call left anywhere in it is seen.
constexpr DWORD room = 1024;

template <typename Char> struct Written {
    DWORD count = 0;
    DWORD error = 0; // the thread's last error after the call
    std::basic_string<Char> buffer = std::basic_string<Char>(room, Char{'#'});

    std::basic_string<Char> text() const { return buffer.substr(0, count); }
    // Whether nothing at or after `from` changed.
    bool untouched_from(DWORD from) const {
        return buffer.find_first_not_of(Char{'#'}, from) == std::basic_string<Char>::npos;
    }
    bool untouched() const { return untouched_from(0); }
};

Written<char> narrow(DWORD code, DWORD language, DWORD size = room) {
    Written<char> written;
    SetLastError(0);
    written.count =
        FormatMessageA(system_flags, nullptr, code, language, written.buffer.data(), size, nullptr);
    written.error = GetLastError();
    return written;
}

Written<WCHAR> wide(DWORD code, DWORD language, DWORD size = room) {
    Written<WCHAR> written;
    SetLastError(0);
    written.count =
        FormatMessageW(system_flags, nullptr, code, language, written.buffer.data(), size, nullptr);
    written.error = GetLastError();
    return written;
}

std::string in_narrow_code_page(const std::basic_string<WCHAR>& text) {
    const int units = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(narrow_code_page, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(narrow_code_page, 0, text.data(), units, converted.data(), size, nullptr, nullptr);
    return converted;
}

// A system text: words, then the line break that ends every system message, then the NUL, counted
// without it.
template <typename Char> void expect_system_text(const Written<Char>& written) {
    ASSERT_GT(written.count, 2u);
    ASSERT_LT(written.count, room);
    const std::basic_string<Char> text = written.text();
    EXPECT_EQ(text.find(Char{0}), std::basic_string<Char>::npos);
    EXPECT_EQ(text.substr(text.size() - 2), (std::basic_string<Char>{Char{'\r'}, Char{'\n'}}));
    EXPECT_EQ(written.buffer[written.count], Char{0});
}

// Both forms write one text: the wide one in UTF-16 units, the narrow one the same words in the ANSI
// code page, each counted in its own characters.
void expect_one_text_in_both_forms(DWORD code, DWORD language) {
    const Written<char> narrow_text = narrow(code, language);
    const Written<WCHAR> wide_text = wide(code, language);
    expect_system_text(narrow_text);
    expect_system_text(wide_text);
    EXPECT_EQ(in_narrow_code_page(wide_text.text()), narrow_text.text());
}

TEST(SystemMessages, BothFormsWriteOneTextEndingInCrLf) {
    for (DWORD code : worded_codes) {
        for (DWORD language : default_languages) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", language " << language);
            expect_one_text_in_both_forms(code, language);
        }
    }
}

// A language named by its identifier answers in that language only. A Windows installed in another
// language often lacks the US English texts: then the call fails as for any language without texts.
TEST(SystemMessages, UsEnglishAnswersInBothFormsOrFailsAsALanguageWithoutTexts) {
    for (DWORD code : worded_codes) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        const Written<char> narrow_text = narrow(code, us_english);
        if (narrow_text.count != 0) {
            expect_one_text_in_both_forms(code, us_english);
            continue;
        }
        EXPECT_EQ(narrow_text.error, ERROR_RESOURCE_LANG_NOT_FOUND);
        EXPECT_TRUE(narrow_text.untouched());
        const Written<WCHAR> wide_text = wide(code, us_english);
        EXPECT_EQ(wide_text.count, 0u);
        EXPECT_EQ(wide_text.error, ERROR_RESOURCE_LANG_NOT_FOUND);
        EXPECT_TRUE(wide_text.untouched());
    }
    // A run meant to be localized must really get texts other than the US English ones.
    if (localized_run()) {
        const Written<WCHAR> own = wide(2, 0);
        const Written<WCHAR> english = wide(2, us_english);
        ASSERT_GT(own.count, 0u);
        EXPECT_NE(own.text(), english.text()) << "not a localized text";
    }
}

// With FORMAT_MESSAGE_IGNORE_INSERTS the inserts of a text stay as they are, in every language.
TEST(SystemMessages, InsertsStayInPlace) {
    for (DWORD language : default_languages) {
        SCOPED_TRACE(testing::Message() << "language " << language);
        const Written<char> narrow_text = narrow(ERROR_MR_MID_NOT_FOUND, language);
        expect_system_text(narrow_text);
        EXPECT_NE(narrow_text.text().find("%1"), std::string::npos) << narrow_text.text();
        EXPECT_NE(narrow_text.text().find("%2"), std::string::npos) << narrow_text.text();
        expect_one_text_in_both_forms(ERROR_MR_MID_NOT_FOUND, language);
    }
}

// A failed call returns 0 and sets its error. The narrow form then leaves the whole buffer as it was; the
// wide form at least writes nothing at or beyond the size it was given (Wine writes as much of the text
// as fits there, with a NUL).
TEST(SystemMessages, FailuresSetTheirErrorAndLeaveTheBufferAsItWas) {
    // The size the case passes: `room`, or, as no_room_for_the_nul, the length of the text of its code and
    // language in the form at hand.
    constexpr DWORD no_room_for_the_nul = 0xFFFFFFFF;
    struct Case {
        const char* what;
        DWORD code;
        DWORD language;
        DWORD size;
        DWORD error;
    };
    const Case cases[] = {
        {"unknown code", 0x2000FFFF, 0, room, ERROR_MR_MID_NOT_FOUND},
        {"unknown code, user default", 0x2000FFFF, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), room,
         ERROR_MR_MID_NOT_FOUND},
        {"code with all bits set", 0xFFFFFFFF, 0, room, ERROR_MR_MID_NOT_FOUND},
        {"language without texts", 5, language_without_texts, room, ERROR_RESOURCE_LANG_NOT_FOUND},
        {"language without texts, other code", 87, language_without_texts, room,
         ERROR_RESOURCE_LANG_NOT_FOUND},
        // The language's message table is found before the code is looked up in it.
        {"unknown code in a language without texts", 0x2000FFFF, language_without_texts, room,
         ERROR_RESOURCE_LANG_NOT_FOUND},
        {"size 0", 5, 0, 0, ERROR_INSUFFICIENT_BUFFER},
        {"size 1", 5, 0, 1, ERROR_INSUFFICIENT_BUFFER},
        {"no room for the NUL", 5, 0, no_room_for_the_nul, ERROR_INSUFFICIENT_BUFFER},
        {"no room for the NUL, user default", 87, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
         no_room_for_the_nul, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const DWORD size = c.size == no_room_for_the_nul ? narrow(c.code, c.language).count : c.size;
            const Written<char> written = narrow(c.code, c.language, size);
            EXPECT_EQ(written.count, 0u);
            EXPECT_EQ(written.error, c.error);
            EXPECT_TRUE(written.untouched()) << written.buffer.substr(0, 64);
        }
        {
            const DWORD size = c.size == no_room_for_the_nul ? wide(c.code, c.language).count : c.size;
            const Written<WCHAR> written = wide(c.code, c.language, size);
            EXPECT_EQ(written.count, 0u);
            EXPECT_EQ(written.error, c.error);
            EXPECT_TRUE(written.untouched_from(c.error == ERROR_INSUFFICIENT_BUFFER ? size : 0));
        }
    }
}

// Exactly the text's length and the NUL is enough: the size counts the NUL, in characters of the form.
TEST(SystemMessages, ASizeWithRoomForTheNulIsEnough) {
    for (DWORD code : {2u, 5u, 87u, 995u}) {
        for (DWORD language : default_languages) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", language " << language);
            const Written<char> narrow_text = narrow(code, language);
            ASSERT_GT(narrow_text.count, 0u);
            const Written<char> narrow_fit = narrow(code, language, narrow_text.count + 1);
            EXPECT_EQ(narrow_fit.count, narrow_text.count);
            EXPECT_EQ(narrow_fit.buffer.substr(0, narrow_fit.count + 1), narrow_text.text() + '\0');
            EXPECT_TRUE(narrow_fit.untouched_from(narrow_fit.count + 1));

            const Written<WCHAR> wide_text = wide(code, language);
            ASSERT_GT(wide_text.count, 0u);
            const Written<WCHAR> wide_fit = wide(code, language, wide_text.count + 1);
            EXPECT_EQ(wide_fit.count, wide_text.count);
            EXPECT_EQ(wide_fit.buffer.substr(0, wide_fit.count + 1), wide_text.text() + WCHAR{0});
            EXPECT_TRUE(wide_fit.untouched_from(wide_fit.count + 1));
        }
    }
}

} // namespace
