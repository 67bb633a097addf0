#include "capture/foreground.hpp"

#include "platform/owners.hpp"
#include "platform/utf16_to_utf8.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quarrow::capture {
namespace {

constexpr int max_class_units = 257; // a class name has at most 256 characters
constexpr int max_title_units = 1024;

std::optional<std::string> utf8_of(const WCHAR* text, std::size_t units) {
    return utf16_to_utf8(wide_view(text, units), UnpairedSurrogates::replaced);
}

void note_failure(ForegroundRead& read, const char* call, DWORD error) {
    if (read.failed_call == nullptr) {
        read.failed_call = call;
        read.error = error;
    }
}

// The title the window's record holds; nothing when it cannot be read (an empty title is a title).
std::optional<std::string> title_of(HWND window, ForegroundRead& read) {
    std::array<WCHAR, max_title_units> text{};
    SetLastError(ERROR_SUCCESS);
    const int units = InternalGetWindowText(window, text.data(), max_title_units);
    if (units <= 0) {
        const DWORD error = GetLastError();
        if (error != ERROR_SUCCESS) {
            note_failure(read, "InternalGetWindowText", error);
            return std::nullopt;
        }
        return std::string();
    }
    return utf8_of(text.data(), static_cast<std::size_t>(units));
}

std::optional<std::string> class_of(HWND window, ForegroundRead& read) {
    std::array<WCHAR, max_class_units> text{};
    const int units = GetClassNameW(window, text.data(), max_class_units);
    if (units <= 0) {
        note_failure(read, "GetClassNameW", GetLastError());
        return std::nullopt;
    }
    return utf8_of(text.data(), static_cast<std::size_t>(units));
}

// The full path of the process's image; nothing when the process cannot be opened or asked.
std::optional<std::string> image_of(DWORD process_id, ForegroundRead& read) {
    const unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) {
        note_failure(read, "OpenProcess", GetLastError());
        return std::nullopt;
    }
    wide_string path(MAX_PATH, WCHAR{0});
    for (;;) {
        auto size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &size) != FALSE) {
            path.resize(size);
            return utf16_to_utf8(path, UnpairedSurrogates::replaced);
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) {
            note_failure(read, "QueryFullProcessImageNameW", error);
            return std::nullopt;
        }
        path.resize(32768);
    }
}

nlohmann::json number_or_null(std::uint64_t value) {
    return value != 0 ? nlohmann::json(value) : nlohmann::json(nullptr);
}

} // namespace

ForegroundRead read_window(HWND window) {
    ForegroundRead read;
    read.window = window;
    if (window == nullptr) {
        return read;
    }
    DWORD process_id = 0;
    if (GetWindowThreadProcessId(window, &process_id) == 0 || process_id == 0) {
        // Gone between the two calls: as if none were in front.
        note_failure(read, "GetWindowThreadProcessId", GetLastError());
        return read;
    }
    read.focus.window = true;
    read.focus.window_class = class_of(window, read);
    read.focus.title = title_of(window, read);
    if (read.focus.window_class == "ApplicationFrameWindow") {
        // A store app: the frame host's frame holds the app's CoreWindow, a window of the app's process.
        const HWND core = FindWindowExW(window, nullptr, WIDE("Windows.UI.Core.CoreWindow"), nullptr);
        DWORD app = 0;
        if (core != nullptr && GetWindowThreadProcessId(core, &app) != 0 && app != 0 && app != process_id) {
            process_id = app;
            read.store_app = true;
        }
    }
    read.process_id = process_id;
    read.focus.path = image_of(process_id, read);
    if (read.focus.path) {
        read.focus.exe = rules::exe_of(*read.focus.path);
    }
    return read;
}

ForegroundRead read_foreground() {
    return read_window(GetForegroundWindow());
}

nlohmann::json foreground_to_json(const ForegroundRead& read) {
    nlohmann::json error = nullptr;
    if (read.failed_call != nullptr) {
        error = {{"call", read.failed_call}, {"code", read.error}};
    }
    return {{"error", std::move(error)},
            {"focus", rules::focus_to_json(read.focus)},
            {"process", number_or_null(read.process_id)},
            {"store_app", read.store_app},
            {"window", number_or_null(reinterpret_cast<std::uintptr_t>(read.window))}};
}

bool ForegroundWatch::check(bool titles) {
    const HWND window = GetForegroundWindow();
    // A read that failed is tried again at the next record, but for a process that refuses even the
    // least access right (a protected process), which stays unreadable.
    const bool settled =
        read_.failed_call == nullptr ||
        (std::string_view(read_.failed_call) == "OpenProcess" && read_.error == ERROR_ACCESS_DENIED);
    if (valid_ && window == read_.window && settled) {
        if (!titles || !read_.focus.window) {
            return false;
        }
        ForegroundRead again = read_;
        again.focus.title = title_of(window, again);
        if (again.focus.title == read_.focus.title) {
            return false;
        }
        read_ = std::move(again);
        return true;
    }
    ForegroundRead read = read_window(window);
    ++reads_;
    if (read.failed_call != nullptr) {
        ++failures_;
    }
    const bool changed = !valid_ || read.focus != read_.focus;
    read_ = std::move(read);
    valid_ = true;
    return changed;
}

} // namespace quarrow::capture
