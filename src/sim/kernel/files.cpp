// Files and devices: CreateFileW asks the registered providers for the object behind a path;
// DeviceIoControl hands the request to the object behind the handle.

#include "sim/api/kernel.hpp"
#include "sim/core/faults.hpp"
#include "sim/core/immortal.hpp"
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
    const auto object = find_object(handle);
    if (!object || object->type != ObjectType::file) {
        return nullptr;
    }
    return std::static_pointer_cast<FileHandleObject>(object)->file;
}

} // namespace sim::kernel

using namespace sim::kernel;

HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                          HANDLE) {
    if (const auto fault = sim::faults::take("CreateFileW")) {
        set_last_error(*fault);
        return invalid_handle();
    }
    if (file_name == nullptr) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return invalid_handle();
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
                set_last_error(error);
                return invalid_handle();
            }
        }
        set_last_error(ERROR_FILE_NOT_FOUND);
        return invalid_handle();
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return invalid_handle();
    }
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                            DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED) {
    if (const auto fault = sim::faults::take("DeviceIoControl")) {
        set_last_error(*fault);
        return FALSE;
    }
    const auto file = file_object(device);
    if (!file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD returned = 0;
    const BOOL result = file->io_control(code, in_buffer, in_size, out_buffer, out_size, &returned);
    if (bytes_returned != nullptr) {
        *bytes_returned = returned;
    }
    return result;
}
