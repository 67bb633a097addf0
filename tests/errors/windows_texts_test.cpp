// The texts that describe Windows codes are the system's own, in the user's language, as UTF-8: the
// description of a code in a raised failure, and the US English text in a recorded one. Run under Wine
// with a non-English locale as well (QUARROW_EXPECT_LOCALIZED_TEXTS=1 then asks that the system's
// messages really are localized, so that such a run cannot pass in English unnoticed).

#include "errors/last_error.hpp"
#include "platform/win32.hpp"
#include "platform/windows_error.hpp"
#include "support/raised_exceptions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// The system's message in `language`, converted to UTF-8 here: the expectation the library must meet.
std::string system_text(DWORD code, DWORD language) {
    WCHAR buffer[1024] = {};
    const DWORD units = FormatMessageW(system_flags, nullptr, code, language, buffer, 1024, nullptr);
    if (units == 0) {
        return {};
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(units), text.data(), size, nullptr, nullptr);
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::string("\0\t\n\r ", 5).find(text.back()) != std::string::npos) {
        text.pop_back();
    }
    return text;
}

bool valid_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

bool localized_run() {
    const char* expected = std::getenv("QUARROW_EXPECT_LOCALIZED_TEXTS");
    return expected != nullptr && std::string(expected) == "1";
}

const DWORD default_language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
const DWORD us_english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

struct Code {
    DWORD code;
    bool has_message;
};

const std::vector<Code> codes = {{2, true}, {5, true}, {87, true}, {0x20000001, false}, {0xFFFFFFFF, false}};

// The description of a code: the system's message with trailing NUL, tab, line feed, carriage return
// and space removed (a final period stays), or "unknown error".
TEST(WindowsTexts, ACodeIsDescribedAsTheSystemWordsIt) {
    for (const Code& c : codes) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        const std::string message = system_text(c.code, default_language);
        ASSERT_EQ(!message.empty(), c.has_message);
        const std::string description = quarrow::windows_category().message(static_cast<int>(c.code));
        EXPECT_EQ(description, c.has_message ? trimmed(message) : "unknown error");
        EXPECT_TRUE(valid_utf8(description)) << description;
        if (c.has_message) {
            EXPECT_EQ(description.back(), '.') << description;
        }
    }
#if !defined(_WIN32)
    EXPECT_EQ(quarrow::windows_category().message(2), "The system cannot find the file specified.");
#endif
    if (localized_run()) {
        const std::string description = quarrow::windows_category().message(2);
        EXPECT_TRUE(std::any_of(description.begin(), description.end(),
                                [](char c) { return (static_cast<unsigned char>(c) & 0x80u) != 0; }))
            << "not a localized text: " << description;
    }
}

// A raised Windows failure and its recording: the raiser's message, the description, and the US English
// text with its line break; UTF-8 in every language.
TEST(WindowsTexts, RaisedAndRecordedTextsAreUtf8) {
    // Raises on purpose.
    const quarrow::test::RaisingOnPurpose on_purpose;
    for (const Code& c : codes) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        std::string what;
        try {
            quarrow::raise_windows_error("Open driver", c.code);
        } catch (const std::system_error& failure) {
            what = failure.what();
            quarrow::errors::record_current_failure();
        }
        EXPECT_EQ(what, "Open driver: " + quarrow::windows_category().message(static_cast<int>(c.code)));
        const std::string recorded = quarrow::errors::last_error_message();
        EXPECT_EQ(recorded, what + ": " + system_text(c.code, us_english) + " (Windows error " +
                                std::to_string(c.code) + ")");
        EXPECT_TRUE(valid_utf8(recorded)) << recorded;
    }
}

} // namespace
