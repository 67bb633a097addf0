#pragma once
// Control interface of the simulated machine's desktop: processes (an image path, elevated or not, an
// image that cannot be read even with the least access right), their top-level and child windows (a
// class, a title, hung or not), and which window is in front. The Win32 functions that read them are
// declared in sim/api/user.hpp.
//
// Every process of the desktop is another process than the caller's: GetWindowTextW on one of its
// windows sends it a message (counted), and waits while the window is hung. The caller runs at medium
// integrity unless sim::security says it is an elevated administrator: an elevated process then opens
// only with PROCESS_QUERY_LIMITED_INFORMATION (and SYNCHRONIZE), as on Windows.

#include "sim/api/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::desktop {

struct NewProcess {
    std::u16string path;     // the image's full path, as QueryFullProcessImageNameW answers it
    bool elevated = false;   // runs at high integrity
    bool unreadable = false; // a protected process: OpenProcess refuses every access right
};

struct NewWindow {
    DWORD process = 0;
    std::u16string class_name;
    std::u16string title;
    HWND parent = nullptr; // a child window of that window; null for a top-level window
};

// The new process's id; it has no windows yet.
DWORD create_process(const NewProcess& wanted);
// Ends a process: its windows are destroyed (the foreground window with them: then none is in front).
// False for an unknown or ended process.
bool end_process(DWORD process);

// The new window, or null for a process that is unknown or ended, or a parent that is no window.
HWND create_window(const NewWindow& wanted);
// Destroys a window and its children. False for no window.
bool destroy_window(HWND window);
// Brings a top-level window to the front, or none (null: as while the desktop switches or is locked).
// False for a window that is not top-level.
bool set_foreground(HWND window);
bool set_title(HWND window, std::u16string title);
// A hung window answers no message: a GetWindowTextW sent to it waits until it answers again.
bool set_hung(HWND window, bool hung);

// Messages sent to windows of other processes so far (GetWindowTextW).
std::uint64_t messages_sent() noexcept;
// The process handles that OpenProcess gave and that are still open.
std::size_t open_process_handles() noexcept;

struct ProcessInfo {
    DWORD id = 0;
    std::u16string path;
    bool elevated = false;
    bool unreadable = false;
    bool ended = false;
};
struct WindowInfo {
    HWND window = nullptr;
    DWORD process = 0;
    HWND parent = nullptr;
    std::u16string class_name;
    std::u16string title;
    bool hung = false;
};
std::vector<ProcessInfo> processes();
std::vector<WindowInfo> windows();
HWND foreground() noexcept;

// No processes, no windows, nothing in front; a GetWindowTextW that waits for a hung window returns.
void reset();

} // namespace sim::desktop
