// The system's message texts (US English, as Windows words them) and FormatMessageA and FormatMessageW
// over them.

#include "sim/api/kernel.hpp"
#include "sim/kernel/call.hpp"
#include "sim/kernel/objects.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string_view>

namespace sim::kernel {
namespace {

struct Message {
    DWORD code;
    std::string_view text;
};

// Sorted by code.
constexpr Message system_messages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {18, "There are no more files.\r\n"},
    {21, "The device is not ready.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {50, "The request is not supported.\r\n"},
    {68, "The name limit for the local computer network adapter card was exceeded.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {110, "The system cannot open the device or file specified.\r\n"},
    {111, "The file name is too long.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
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
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1004, "Invalid flags.\r\n"},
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

static_assert(std::is_sorted(std::begin(system_messages), std::end(system_messages),
                             [](const Message& a, const Message& b) { return a.code < b.code; }));

const Message* find_message(DWORD code) {
    const auto* const it = std::lower_bound(std::begin(system_messages), std::end(system_messages), code,
                                            [](const Message& m, DWORD c) { return m.code < c; });
    return it != std::end(system_messages) && it->code == code ? it : nullptr;
}

// The languages in which the machine has its texts: US English, asked for by name or as the neutral,
// user-default or system-default language.
std::atomic<bool> english_installed{true};

bool english_text_language(DWORD language) {
    return language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL) ||
           language == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
           language == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT) ||
           (language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) && english_installed.load());
}

} // namespace

void set_english_texts_installed(bool installed) noexcept {
    english_installed.store(installed);
}

} // namespace sim::kernel

namespace sim::kernel {
namespace {

// FormatMessageA and FormatMessageW after their fault, the message written in `Char` units. The texts
// are ASCII, one unit per character.
template <typename Char>
DWORD format_message(const Fail<DWORD>& fail, DWORD flags, DWORD message_id, DWORD language_id, Char* buffer,
                     DWORD size) {
    if (flags != (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) || buffer == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // The language's message table is found first, then the code in it.
    if (!english_text_language(language_id)) {
        return fail(ERROR_RESOURCE_LANG_NOT_FOUND);
    }
    const Message* message = find_message(message_id);
    if (message == nullptr) {
        return fail(ERROR_MR_MID_NOT_FOUND);
    }
    if (size < message->text.size() + 1) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(message->text.begin(), message->text.end(), buffer);
    buffer[message->text.size()] = Char{};
    return static_cast<DWORD>(message->text.size());
}

} // namespace
} // namespace sim::kernel

// Offered: FORMAT_MESSAGE_FROM_SYSTEM with FORMAT_MESSAGE_IGNORE_INSERTS into the caller's buffer (size in
// characters, room for the terminating NUL included). Other sources and flags are refused with
// ERROR_INVALID_PARAMETER. A failure leaves the buffer as it was.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD language_id, LPSTR buffer,
                            DWORD size, va_list*) {
    using namespace sim::kernel;
    return call<DWORD>("FormatMessageA", 0, [&](const Fail<DWORD>& fail) {
        return format_message(fail, flags, message_id, language_id, buffer, size);
    });
}

// The same texts as UTF-16, the size in UTF-16 units.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID, DWORD message_id, DWORD language_id, LPWSTR buffer,
                            DWORD size, va_list*) {
    using namespace sim::kernel;
    return call<DWORD>("FormatMessageW", 0, [&](const Fail<DWORD>& fail) {
        return format_message(fail, flags, message_id, language_id, buffer, size);
    });
}
