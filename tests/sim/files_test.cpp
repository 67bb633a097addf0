// Files on the simulated machine: CreateFileW asks the registered providers, DeviceIoControl reaches the
// object behind a file handle.

#include "platform/owners.hpp"
#include "platform/win32.hpp"
#include "sim/kernel/file_objects.hpp"
#include "sim/kernel/kernel.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using quarrow::unique_handle;

// The failure value of CreateFileW: the integer -1 as a handle.
const HANDLE minus_one = INVALID_HANDLE_VALUE; // NOLINT(performance-no-int-to-ptr)

// Echoes the input back and counts its requests; refuses code 0 with ERROR_INVALID_FUNCTION.
class EchoDevice final : public sim::kernel::FileObject {
public:
    BOOL io_control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                    DWORD* returned) override {
        ++requests;
        if (code == 0) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        const DWORD size = in_size < out_size ? in_size : out_size;
        std::memcpy(out, in, size);
        *returned = size;
        return TRUE;
    }
    int requests = 0;
};

class Files : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Providers stay registered for the process; each test program is its own process.
        sim::kernel::register_file_provider(
            [](std::u16string_view path, DWORD, DWORD& error) -> std::shared_ptr<sim::kernel::FileObject> {
                if (path == u"\\\\.\\Echo") {
                    return device();
                }
                if (path == u"\\\\.\\Locked") {
                    error = ERROR_ACCESS_DENIED;
                }
                return nullptr;
            });
    }
    static std::shared_ptr<EchoDevice> device() {
        static const auto instance = std::make_shared<EchoDevice>();
        return instance;
    }
};

TEST_F(Files, OpenedDeviceAnswersIoControlAndCountsAsAHandle) {
    const std::size_t before = sim::kernel::open_handle_count();
    unique_handle file(CreateFileW(u"\\\\.\\Echo", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(sim::kernel::open_handle_count(), before + 1);
    const char in[] = "ping";
    char out[8] = {};
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(file.get(), 1, const_cast<char*>(in), 4, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(std::string(out, 4), "ping");
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(file.get(), 0, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    file.reset();
    EXPECT_EQ(sim::kernel::open_handle_count(), before);
}

TEST_F(Files, UnknownPathFailsWith2AndAProviderErrorStands) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(u"\\\\.\\Nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), minus_one);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(CreateFileW(u"\\\\.\\Locked", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), minus_one);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, IoControlOnAnotherHandleFailsWith6) {
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const int before = device()->requests;
    DWORD returned = 0;
    for (HANDLE handle : {event.get(), static_cast<HANDLE>(nullptr), minus_one}) {
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(handle, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(device()->requests, before);
}

} // namespace
