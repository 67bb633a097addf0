#pragma once
// The system's message for a Windows error code, as UTF-8. The system words its messages in the user's
// language, and the narrow form of the message call would deliver them in the ANSI code page, which is
// not UTF-8 on a localized Windows: the wide form is taken and converted instead.

#include "platform/win32.hpp"

#include <cstdint>
#include <string>

namespace quarrow {

// The system's message for `code` in `language`, exactly as the system words it (its closing line
// break included), read into a buffer of 1,024 UTF-16 units; empty when the system has no message for
// the code in that language or the message does not fit. Raises only std::bad_alloc.
std::string system_message(std::uint32_t code, DWORD language);

} // namespace quarrow
