// The driver's three entry points: opening its device, its I/O controls and closing a handle. A handle of
// the driver is a real handle of the process (an unnamed event made for it), so handle counts and
// CloseHandle behave as with a real device.
#include "driver_double/driver_double.hpp"
#include "driver_double/state.hpp"

#include <vector>

namespace quarrow::driver_double {
namespace {

using namespace detail;

constexpr wide_view device_path = WIDE("\\\\.\\QuarrowKeyboardMouse");

HANDLE WINAPI double_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                 DWORD disposition, DWORD flags, HANDLE template_file) {
    Driver& state = driver();
    OpenRecord record{name == nullptr ? wide_string() : wide_string(name),
                      access,
                      share,
                      attributes != nullptr,
                      disposition,
                      flags,
                      template_file != nullptr,
                      INVALID_HANDLE_VALUE};
    {
        const std::lock_guard lock(state.lock);
        DWORD error = ERROR_SUCCESS;
        if (name == nullptr || wide_view(name) != device_path || !state.installed) {
            error = ERROR_FILE_NOT_FOUND;
        } else if (const auto step = take_step(state.open_script)) {
            error = step->error;
        }
        if (error != ERROR_SUCCESS) {
            state.opens.add(std::move(record));
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    const HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD error = GetLastError();
    const std::lock_guard lock(state.lock);
    if (handle != nullptr) {
        record.result = handle;
        state.handles.emplace(handle, HandleState{});
    }
    state.opens.add(std::move(record));
    if (handle == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL WINAPI double_device_io_control(HANDLE device, DWORD code, LPVOID in_buffer, DWORD in_size,
                                     LPVOID out_buffer, DWORD out_size, LPDWORD bytes_returned,
                                     LPOVERLAPPED overlapped) {
    Driver& state = driver();
    DWORD returned = 0;
    DWORD error = ERROR_SUCCESS;
    {
        const std::lock_guard lock(state.lock);
        const auto entry = state.handles.find(device);
        if (entry == state.handles.end()) {
            error = ERROR_INVALID_HANDLE;
        } else {
            if (state.recording) {
                const auto* in = static_cast<const std::uint8_t*>(in_buffer);
                state.requests.add(Request{device, code,
                                           in == nullptr ? std::vector<std::uint8_t>()
                                                         : std::vector<std::uint8_t>(in, in + in_size),
                                           out_size});
            }
            if (overlapped != nullptr || bytes_returned == nullptr) {
                // The device is opened for synchronous requests only.
                error = ERROR_INVALID_PARAMETER;
            } else {
                error = answer_io_control(state, entry->second, code, in_buffer, in_size, out_buffer,
                                          out_size, returned);
            }
        }
    }
    if (bytes_returned != nullptr) {
        *bytes_returned = error == ERROR_SUCCESS ? returned : 0;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Whether a handle is still open: a wait on a closed handle fails. The events are manual-reset, so a
// zero-timeout wait leaves them as they are.
bool still_open(HANDLE event) {
    return event == nullptr || WaitForSingleObject(event, 0) != WAIT_FAILED;
}

BOOL WINAPI double_close_handle(HANDLE handle) {
    Driver& state = driver();
    {
        const std::lock_guard lock(state.lock);
        const auto entry = state.handles.find(handle);
        if (entry != state.handles.end()) {
            CloseRecord record{handle, false, true};
            if (Context* context = entry->second.context.get()) {
                record.had_context = true;
                record.events_open = still_open(context->keyboard_event) &&
                                     still_open(context->mouse_event) &&
                                     still_open(context->revocation_event);
                // Nothing is lost: what the capture never read reaches the system.
                release_queued(state, *context);
            }
            state.closes.add(record);
            state.handles.erase(entry);
        }
    }
    return CloseHandle(handle);
}

} // namespace

driver::DriverOperations operations() noexcept {
    return driver::DriverOperations{&double_create_file, &double_device_io_control, &double_close_handle};
}

void install() noexcept {
    driver::install_driver_operations(operations());
}

} // namespace quarrow::driver_double
