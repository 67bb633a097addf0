#include "capture/last_error.hpp"

#include "platform/errors.hpp"
#include "platform/win32.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace quarrow::capture {
namespace {

// Longer texts are cut here; a composed text is a label, a system message of at most 1,023 bytes and the
// code, far below this.
constexpr std::size_t text_capacity = 4096;

// Trivially destructible on purpose. The C++ runtime of the DLL keeps a reference on the DLL for every
// thread that holds a thread_local object with a destructor, until that thread ends: a host thread that
// once called the library would then keep FreeLibrary from ever unloading it.
struct LastError {
    std::uint32_t code = 0;
    std::array<char, text_capacity> text{};
};

LastError& this_thread_record() noexcept {
    thread_local LastError record;
    return record;
}

constexpr DWORD message_buffer_size = 1024;
constexpr DWORD us_english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// "label: <system text exactly as written, line break included> (Windows error N)".
std::string compose(std::uint32_t code, const char* label) {
    char buffer[message_buffer_size] = {};
    // The result does not matter: without a US English message the buffer stays empty.
    (void)FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         us_english, buffer, message_buffer_size, nullptr);
    std::string text(label);
    text += ": ";
    text.append(buffer, std::find(buffer, buffer + message_buffer_size, '\0'));
    text += " (Windows error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

} // namespace

void record_last_error(std::uint32_t code, const char* label) noexcept {
    LastError& record = this_thread_record();
    record.code = code;
    if (code == 0) {
        record.text[0] = '\0';
        SetLastError(0);
        return;
    }
    try {
        const std::string composed = compose(code, label);
        const std::size_t length = std::min(composed.size(), text_capacity - 1);
        std::copy_n(composed.data(), length, record.text.data());
        record.text[length] = '\0';
    } catch (...) {
        // Out of memory: the previous text stays, the code is already in place.
    }
    SetLastError(code);
}

void record_windows_failure(const char* message, std::uint32_t code) noexcept {
    try {
        // The exception object only words the label; it is never raised.
        const std::system_error failure(static_cast<int>(code), windows_category(), message);
        record_last_error(code, failure.what());
    } catch (...) {
        record_last_error(code, component_label);
    }
}

void record_current_failure() noexcept {
    if (!std::current_exception()) {
        // Called outside a handler: there is nothing to rethrow, and rethrowing would terminate.
        record_last_error(ERROR_GEN_FAILURE, component_label);
        return;
    }
    try {
        throw;
    } catch (const std::system_error& failure) {
        record_last_error(static_cast<std::uint32_t>(failure.code().value()), failure.what());
    } catch (const std::bad_alloc&) {
        record_last_error(ERROR_NOT_ENOUGH_MEMORY, component_label);
    } catch (const std::exception& failure) {
        record_last_error(ERROR_INVALID_PARAMETER, failure.what());
    } catch (...) {
        record_last_error(ERROR_GEN_FAILURE, component_label);
    }
}

std::uint32_t last_error_code() noexcept {
    return this_thread_record().code;
}

const char* last_error_message() noexcept {
    return this_thread_record().text.data();
}

} // namespace quarrow::capture
