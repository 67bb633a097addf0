// Files and devices: CreateFileW asks the registered providers for the object behind a path;
// DeviceIoControl hands the request to the object behind the handle.

#include "sim/api/kernel.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/call.hpp"
#include "sim/kernel/file_objects.hpp"
#include "sim/kernel/objects.hpp"

#include <mutex>
#include <vector>

namespace sim::kernel {
namespace {

struct Providers {
    std::mutex mutex;
    std::vector<FileProvider> list;
};

Providers& providers() {
    static core::Immortal<Providers> instance;
    return instance.get();
}

// The value CreateFileW fails with: by definition the integer -1 as a handle, so the cast that the
// check warns about is the point.
HANDLE invalid_handle() noexcept {
    return INVALID_HANDLE_VALUE; // NOLINT(performance-no-int-to-ptr)
}

} // namespace

void register_file_provider(FileProvider provider) {
    Providers& p = providers();
    std::lock_guard lock(p.mutex);
    p.list.push_back(std::move(provider));
}

std::shared_ptr<FileObject> file_object(HANDLE handle) {
    std::lock_guard lock(kernel_lock());
    const FileHandleObject* const object = find_typed<FileHandleObject>(handle);
    return object == nullptr ? nullptr : object->file;
}

} // namespace sim::kernel

using namespace sim::kernel;

HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                          HANDLE) {
    return call<HANDLE>("CreateFileW", invalid_handle(), [&](const Fail<HANDLE>& fail) {
        if (file_name == nullptr) {
            return fail(ERROR_PATH_NOT_FOUND);
        }
        try {
            std::vector<FileProvider> list;
            {
                Providers& p = providers();
                std::lock_guard lock(p.mutex);
                list = p.list;
            }
            // Providers run outside every kernel lock: they may create events or call other functions.
            const std::u16string_view path(file_name);
            for (const auto& provider : list) {
                DWORD error = ERROR_FILE_NOT_FOUND;
                auto opened = provider(path, desired_access, error);
                if (opened) {
                    auto object = std::make_shared<FileHandleObject>(std::move(opened));
                    std::lock_guard lock(kernel_lock());
                    HANDLE handle = insert_handle(std::move(object));
                    set_last_error(ERROR_SUCCESS);
                    return handle;
                }
                if (error != ERROR_FILE_NOT_FOUND) {
                    return fail(error);
                }
            }
            return fail(ERROR_FILE_NOT_FOUND);
        } catch (const std::bad_alloc&) {
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
    });
}

// Not a call_on: the file is looked up under the kernel lock but controlled outside it, since a device
// may call back into the kernel (to set its events, for example).
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                            DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED) {
    return call<BOOL>("DeviceIoControl", FALSE, [&](const Fail<BOOL>& fail) {
        const auto file = file_object(device);
        if (!file) {
            return fail(ERROR_INVALID_HANDLE);
        }
        DWORD returned = 0;
        const BOOL result = file->io_control(code, in_buffer, in_size, out_buffer, out_size, &returned);
        if (bytes_returned != nullptr) {
            *bytes_returned = returned;
        }
        return result;
    });
}
