#pragma once
// The window in front, as the rules' conditions see it, read through the calls a user-mode library has:
// GetForegroundWindow, GetWindowThreadProcessId, GetClassNameW, InternalGetWindowText (the title the
// window's record holds: no message is sent, so a hung window cannot block the reader), and the image
// path of the window's process with the least access right that crosses integrity levels
// (PROCESS_QUERY_LIMITED_INFORMATION, QueryFullProcessImageNameW). A store app's frame
// (ApplicationFrameWindow, of the frame host's process) stands for the app whose CoreWindow is its child:
// the process read is the app's. What cannot be read is unknown (focus.hpp), never a guess; the first
// call that failed is kept as a value. Nothing raises but std::bad_alloc.

#include "platform/win32.hpp"
#include "rules/focus.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quarrow::capture {

struct ForegroundRead {
    rules::Focus focus;
    HWND window = nullptr;  // the window in front (a store app's frame), null for none
    DWORD process_id = 0;   // the process whose image was read; 0 when unknown
    bool store_app = false; // the window is a store app's frame whose app was found
    // The first call that failed and its code; no window in front is no failure.
    const char* failed_call = nullptr;
    DWORD error = 0;
};

// Reads everything of `window` (the one in front).
ForegroundRead read_window(HWND window);
// The window in front now, read whole.
ForegroundRead read_foreground();

// {"error": null | {"call": NAME, "code": N}, "focus": focus, "process": N | null, "store_app": bool,
//  "window": N | null}
nlohmann::json foreground_to_json(const ForegroundRead& read);

// The window in front for the capture thread: asked at each record the rules take, read again only when
// another window is in front (or its title changed, when the rules look at titles). One GetForegroundWindow
// per record while the window stays the same.
class ForegroundWatch {
public:
    // True when the focus differs from the one the last call answered.
    bool check(bool titles);
    const ForegroundRead& last() const noexcept { return read_; }
    // Forgets what was read: the next check reads again and answers true.
    void forget() noexcept { valid_ = false; }
    std::uint64_t reads() const noexcept { return reads_; }
    std::uint64_t failures() const noexcept { return failures_; }

private:
    bool valid_ = false;
    ForegroundRead read_;
    std::uint64_t reads_ = 0;
    std::uint64_t failures_ = 0;
};

} // namespace quarrow::capture
