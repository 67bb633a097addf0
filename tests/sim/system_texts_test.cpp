// What only the simulated machine's system texts have: the US English wording of Windows, exactly (Wine
// words its texts otherwise), no other language, and a machine without the US English texts. How the
// message calls behave on every Windows is checked in messages_test.cpp.

#include "platform/win32.hpp"
#include "sim/kernel/kernel.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const DWORD us_english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const DWORD default_languages[] = {0, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)};

std::string narrow_text(DWORD code, DWORD language) {
    char buffer[1024] = {};
    const DWORD length =
        FormatMessageA(system_flags, nullptr, code, language, buffer, sizeof buffer, nullptr);
    return std::string(buffer, length);
}

std::basic_string<WCHAR> wide_text(DWORD code, DWORD language) {
    WCHAR buffer[1024] = {};
    const DWORD length = FormatMessageW(system_flags, nullptr, code, language, buffer, 1024, nullptr);
    return std::basic_string<WCHAR>(buffer, length);
}

TEST(SystemTexts, ExactWording) {
    struct Case {
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {1, "Incorrect function.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {13, "The data is invalid.\r\n"},
        {14, "Not enough memory resources are available to complete this operation.\r\n"},
        {21, "The device is not ready.\r\n"},
        {29, "The system cannot write to the specified device.\r\n"},
        {31, "A device attached to the system is not functioning.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {50, "The request is not supported.\r\n"},
        {68, "The name limit for the local computer network adapter card was exceeded.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {110, "The system cannot open the device or file specified.\r\n"},
        {111, "The file name is too long.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
        {126, "The specified module could not be found.\r\n"},
        {127, "The specified procedure could not be found.\r\n"},
        {170, "The requested resource is in use.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {234, "More data is available.\r\n"},
        {258, "The wait operation timed out.\r\n"},
        {259, "No more data is available.\r\n"},
        {288, "Attempt to release mutex not owned by caller.\r\n"},
        {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
        {534, "Arithmetic result exceeded 32 bits.\r\n"},
        {995,
         "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
        {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
        {1117, "The request could not be performed because of an I/O device error.\r\n"},
        {1167, "The device is not connected.\r\n"},
        {1168, "Element not found.\r\n"},
        {1237, "The operation could not be completed. A retry should be performed.\r\n"},
        {1306, "Indicates two revision levels are incompatible.\r\n"},
        {1460, "This operation returned because the timeout period expired.\r\n"},
        {1630, "Data of this type is not supported.\r\n"},
        {1815, "The specified resource language ID cannot be found in the image file.\r\n"},
        {3010, "The requested operation is successful. Changes will not be effective until the system is "
               "rebooted.\r\n"},
    };
    for (const Case& c : cases) {
        const std::string text(c.text);
        for (DWORD language : {us_english, DWORD{0}, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)}) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << ", language " << language);
            EXPECT_EQ(narrow_text(c.code, language), text);
            EXPECT_EQ(wide_text(c.code, language), std::basic_string<WCHAR>(text.begin(), text.end()));
        }
    }
}

// The failures whose outcome on Windows depends on its languages, or is not the same in every Windows
// release, as the simulated machine has them: no German texts, and a wide buffer that is too small left
// as it was, as the narrow one is.
TEST(SystemTexts, NoOtherLanguageAndNoTruncatedWideText) {
    struct Case {
        const char* what;
        DWORD language;
        DWORD size;
        DWORD error;
    };
    const Case cases[] = {
        {"German", MAKELANGID(0x07, 0x01), 64, ERROR_RESOURCE_LANG_NOT_FOUND},
        {"no room for the NUL", us_english, 19, ERROR_INSUFFICIENT_BUFFER}, // "Access is denied.\r\n"
        {"room for half of it", us_english, 10, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::basic_string<WCHAR> buffer(64, WCHAR{'#'});
        SetLastError(0);
        EXPECT_EQ(FormatMessageW(system_flags, nullptr, 5, c.language, buffer.data(), c.size, nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(buffer, std::basic_string<WCHAR>(64, WCHAR{'#'}));

        char narrow[64];
        std::memset(narrow, '#', sizeof narrow);
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(system_flags, nullptr, 5, c.language, narrow, c.size, nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(std::string(narrow, sizeof narrow), std::string(sizeof narrow, '#'));
    }
}

// A machine installed in another language: naming US English fails in both forms and leaves the buffer
// as it was, while the default languages still answer (with the same words, standing for the machine's
// own language).
TEST(SystemTexts, WithoutUsEnglishTextsOnlyTheDefaultLanguagesAnswer) {
    struct EnglishRemoved {
        EnglishRemoved() { sim::kernel::set_english_texts_installed(false); }
        ~EnglishRemoved() { sim::kernel::set_english_texts_installed(true); }
        EnglishRemoved(const EnglishRemoved&) = delete;
        EnglishRemoved& operator=(const EnglishRemoved&) = delete;
    };
    const EnglishRemoved removed;
    const std::pair<DWORD, const char*> texts[] = {
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
    };
    for (const auto& [code, text] : texts) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        char narrow[64];
        std::memset(narrow, '#', sizeof narrow);
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(system_flags, nullptr, code, us_english, narrow, sizeof narrow, nullptr),
                  0u);
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
        EXPECT_EQ(std::string(narrow, sizeof narrow), std::string(sizeof narrow, '#'));

        std::basic_string<WCHAR> wide(64, WCHAR{'#'});
        SetLastError(0);
        EXPECT_EQ(FormatMessageW(system_flags, nullptr, code, us_english, wide.data(), 64, nullptr), 0u);
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
        EXPECT_EQ(wide, std::basic_string<WCHAR>(64, WCHAR{'#'}));

        for (DWORD language : default_languages) {
            EXPECT_EQ(narrow_text(code, language), text) << "language " << language;
        }
    }
}

} // namespace
