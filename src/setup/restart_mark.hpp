#pragma once
// The volatile registry mark of a pending restart: HKEY_LOCAL_MACHINE
// "SOFTWARE\QuarrowKeyboardMouse\PendingDeviceRestart", value "Required" (REG_DWORD), 64-bit view.
// Windows discards the volatile key when it restarts; the library never deletes it.

#include "platform/win32.hpp"

namespace quarrow::setup {

inline constexpr const WCHAR* pending_restart_key =
    WIDE("SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart");
inline constexpr const WCHAR* pending_restart_value = WIDE("Required");

// Reads "Required" into `value`; answers the registry's code (0 on success).
DWORD read_pending_restart(DWORD& value);

// Creates the key volatile (or opens it) and sets "Required" to 1; answers the registry's code.
DWORD write_pending_restart();

} // namespace quarrow::setup
