#pragma once
// Devices that CreateFileW can open on the simulated machine. Each part of the machine that has devices
// (the HID interfaces, for example) registers a provider; CreateFileW asks the providers in registration
// order and fails with ERROR_FILE_NOT_FOUND when none knows the path.

#include "sim/api/types.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace sim::kernel {

// The object behind a handle that CreateFileW opened.
class FileObject {
public:
    virtual ~FileObject() = default;
    // DeviceIoControl on the handle. On failure: set the thread's last error and return FALSE.
    virtual BOOL io_control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                            DWORD* returned) = 0;
};

// Answers the object for `path`, or null with `error` set; ERROR_FILE_NOT_FOUND means "not mine".
using FileProvider =
    std::function<std::shared_ptr<FileObject>(std::u16string_view path, DWORD desired_access, DWORD& error)>;

void register_file_provider(FileProvider provider);

// The object behind a handle that CreateFileW opened, or null for any other handle.
std::shared_ptr<FileObject> file_object(HANDLE handle);

} // namespace sim::kernel
