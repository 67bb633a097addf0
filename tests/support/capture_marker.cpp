#include "support/capture_marker.hpp"

#include "platform/owners.hpp"
#include "platform/win32.hpp"

namespace quarrow::test {

bool capture_marker_free() {
    const unique_handle probe(
        CreateMutexW(nullptr, FALSE, WIDE("Global\\Brenholt.QuarrowKeyboardMouse.RurarozuRavire")));
    const DWORD error = GetLastError();
    return probe.get() != nullptr && error != ERROR_ALREADY_EXISTS;
}

} // namespace quarrow::test
