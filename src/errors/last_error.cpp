#include "errors/last_error.hpp"

#include "platform/system_message.hpp"
#include "platform/win32.hpp"
#include "platform/windows_error.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace quarrow::errors {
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

constexpr DWORD us_english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// "label: <system text exactly as written, line break included> (Windows error N)". The system text is
// the US English message; a Windows installed in another language often has no US English texts (the
// system answers ERROR_RESOURCE_LANG_NOT_FOUND), and then the message in its own language stands in, so that
// the reason is not lost. It is empty when the system has no message for the code. It is taken in its wide
// form and converted, so the composed text is UTF-8 whatever the code page of the user's Windows.
std::string compose(std::uint32_t code, const char* label) {
    std::string text(label);
    text += ": ";
    std::string message = system_message(code, us_english);
    if (message.empty() && GetLastError() == ERROR_RESOURCE_LANG_NOT_FOUND) {
        message = system_message(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
    }
    text += message;
    text += " (Windows error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

// The length of the longest start of `text` that has at most `limit` bytes and does not cut a UTF-8
// character.
std::size_t whole_characters(const std::string& text, std::size_t limit) noexcept {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t length = limit;
    // Continuation bytes are 10xxxxxx: step back to the first byte of the character that is cut.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u) {
        --length;
    }
    return length;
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
        const std::size_t length = whole_characters(composed, text_capacity - 1);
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

void record_failure(const Failure& failure) noexcept {
    switch (failure.kind) {
    case FailureKind::windows:
        record_windows_failure(failure.text.c_str(), failure.code);
        return;
    case FailureKind::argument:
        record_last_error(failure.code, failure.text.c_str());
        return;
    case FailureKind::out_of_memory:
        record_last_error(ERROR_NOT_ENOUGH_MEMORY, component_label);
        return;
    case FailureKind::other:
        break;
    }
    record_last_error(ERROR_GEN_FAILURE, component_label);
}

CaughtFailure classify_current_failure() noexcept {
    if (!std::current_exception()) {
        // Called outside a handler: there is nothing to rethrow, and rethrowing would terminate.
        return {FailureKind::other, ERROR_GEN_FAILURE, component_label};
    }
    try {
        throw;
    } catch (const std::system_error& failure) {
        return {FailureKind::windows, static_cast<std::uint32_t>(failure.code().value()), failure.what()};
    } catch (const std::bad_alloc&) {
        return {FailureKind::out_of_memory, ERROR_NOT_ENOUGH_MEMORY, component_label};
    } catch (const std::exception& failure) {
        return {FailureKind::argument, ERROR_INVALID_PARAMETER, failure.what()};
    } catch (...) {
        return {FailureKind::other, ERROR_GEN_FAILURE, component_label};
    }
}

void record_current_failure() noexcept {
    const CaughtFailure failure = classify_current_failure();
    record_last_error(failure.code, failure.text);
}

std::uint32_t last_error_code() noexcept {
    return this_thread_record().code;
}

const char* last_error_message() noexcept {
    return this_thread_record().text.data();
}

} // namespace quarrow::errors
