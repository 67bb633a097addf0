// The DLL's entry point. It tells the capture layer whether the library is being unloaded from a
// running process or the process is exiting: the library's static teardown, which runs right after,
// must act differently in the two cases.

#include "capture/unload.hpp"
#include "platform/win32.hpp"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // For DLL_PROCESS_DETACH the system passes a non-null `reserved` when the process is terminating.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        quarrow::capture::note_process_exit();
    }
    return TRUE;
}
