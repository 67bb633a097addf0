// The simulated machine's system texts: the US English wording of Windows, exactly.

#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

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
        {1167, "The device is not connected.\r\n"},
        {1168, "Element not found.\r\n"},
        {1237, "The operation could not be completed. A retry should be performed.\r\n"},
        {1306, "Indicates two revision levels are incompatible.\r\n"},
        {1460, "This operation returned because the timeout period expired.\r\n"},
        {1630, "Data of this type is not supported.\r\n"},
        {3010, "The requested operation is successful. Changes will not be effective until the system is "
               "rebooted.\r\n"},
    };
    for (const Case& c : cases) {
        for (DWORD language : {DWORD{1033}, DWORD{0}, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)}) {
            char buffer[1024] = {};
            const DWORD length =
                FormatMessageA(system_flags, nullptr, c.code, language, buffer, sizeof buffer, nullptr);
            EXPECT_EQ(std::string(buffer, length), c.text) << "code " << c.code << ", language " << language;
            EXPECT_EQ(length, std::strlen(c.text));
        }
    }
}

TEST(SystemTexts, FailuresLeaveTheBufferAsItWas) {
    struct Case {
        const char* what;
        DWORD code;
        DWORD language;
        DWORD size;
        DWORD error;
    };
    const Case cases[] = {
        {"unknown code", 0x2000FFFF, 1033, 64, ERROR_MR_MID_NOT_FOUND},
        {"buffer without room for the NUL", 5, 1033, 19, ERROR_INSUFFICIENT_BUFFER},
        {"other language", 5, MAKELANGID(0x07, 0x01), 64, ERROR_RESOURCE_LANG_NOT_FOUND},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(system_flags, nullptr, c.code, c.language, buffer, c.size, nullptr), 0u)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << c.what;
    }
}

} // namespace
