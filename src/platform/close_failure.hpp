#pragma once
// Handles that fail to close. An owner releases its handle in a destructor, which cannot raise and has
// nobody to answer to, so a close that fails is noted for the calling thread instead; the operation that
// the thread runs takes the note and tells its caller. A failed close leaves the handle open: for a named
// object, its name stays taken.

#include "platform/win32.hpp"

namespace quarrow {

// Notes a failed close on this thread; the first one since the last take counts. A code of 0 is noted as
// ERROR_GEN_FAILURE, so that a failure is never taken for none.
void note_close_failure(DWORD error) noexcept;

// Notes a failure when `closed` is FALSE, with the thread's Windows last error; answers `closed`.
BOOL note_if_not_closed(BOOL closed) noexcept;

// The Windows error of the first close that failed on this thread since the last take (0: none), and
// forgets it.
DWORD take_close_failure() noexcept;

} // namespace quarrow
