// The simulated SetupAPI's device information sets are told apart from the other handles of the machine,
// however many of those came before: a kernel object or an open key is never taken for a set.

#include "platform/owners.hpp"
#include "platform/win32.hpp"

#include <gtest/gtest.h>

namespace {

using quarrow::unique_devinfo;
using quarrow::unique_handle;
using quarrow::unique_hkey;

bool is_a_set(HANDLE handle) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    SetLastError(ERROR_SUCCESS);
    const BOOL found = SetupDiEnumDeviceInfo(static_cast<HDEVINFO>(handle), 0, &data);
    return found != FALSE || GetLastError() != ERROR_INVALID_HANDLE;
}

TEST(DeviceSets, NoKernelHandleOrKeyIsTakenForASet) {
    const unique_devinfo set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
    ASSERT_TRUE(set.valid());
    ASSERT_TRUE(is_a_set(set.get()));
    // The kernel's handles are numbered upwards from a low start: 8,000 of them pass every small number.
    for (int i = 0; i < 8000; ++i) {
        const unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event.valid());
        ASSERT_FALSE(is_a_set(event.get())) << "after " << i << " events";
    }
    for (int i = 0; i < 100; ++i) {
        HKEY opened = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &opened), ERROR_SUCCESS);
        const unique_hkey key(opened);
        ASSERT_FALSE(is_a_set(reinterpret_cast<HANDLE>(key.get()))) << "after " << i << " keys";
    }
    EXPECT_TRUE(is_a_set(set.get()));
}

} // namespace
