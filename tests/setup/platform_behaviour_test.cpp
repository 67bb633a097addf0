// What the registry, SetupAPI and the configuration manager answer in the situations the setup pass
// meets. Built for both platforms: under Wine the same cases show that the simulated machine answers as
// Windows does.

#include "platform/owners.hpp"
#include "support/setup_machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using quarrow::unique_devinfo;
using quarrow::unique_hkey;

const WCHAR* const test_key = WIDE("SOFTWARE\\QuarrowKeyboardMouse\\BehaviourTest");
const WCHAR* const test_parent = WIDE("SOFTWARE\\QuarrowKeyboardMouse");
// A stable key directly below SOFTWARE, beside the volatile ones.
const WCHAR* const stable_sibling = WIDE("SOFTWARE\\QuarrowKeyboardMouseBehaviourTest");

class Registry : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\QuarrowKeyboardMouse\\BehaviourTest\\Child"),
                        KEY_WOW64_64KEY, 0);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, test_key, KEY_WOW64_64KEY, 0);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, test_parent, KEY_WOW64_64KEY, 0);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, stable_sibling, KEY_WOW64_64KEY, 0);
    }
    static unique_hkey create(DWORD options, const WCHAR* path = test_key, DWORD* disposition = nullptr) {
        unique_hkey key;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, options,
                                  KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, key.put(),
                                  disposition),
                  ERROR_SUCCESS);
        return key;
    }
    static LONG set(HKEY key, const WCHAR* name, DWORD type, const void* data, DWORD size) {
        return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    }
    static LONG get_dword(const WCHAR* name, DWORD& value, DWORD& size) {
        return RegGetValueW(HKEY_LOCAL_MACHINE, test_key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY,
                            nullptr, &value, &size);
    }
};

TEST_F(Registry, DwordReadsCheckTypeAndSize) {
    const unique_hkey key = create(REG_OPTION_VOLATILE);
    const DWORD seven = 7;
    const WCHAR text[] = WIDE("7");
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(set(key.get(), WIDE("dword"), REG_DWORD, &seven, 4), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), WIDE("text"), REG_SZ, text, sizeof(text)), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), WIDE("binary"), REG_BINARY, &seven, 4), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), WIDE("long dword"), REG_DWORD, eight, 8), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), WIDE("short dword"), REG_DWORD, eight, 2), ERROR_SUCCESS);
    struct Case {
        const WCHAR* name;
        LONG status;
        DWORD size;
    };
    const Case cases[] = {
        {WIDE("dword"), ERROR_SUCCESS, 4},
        {WIDE("text"), ERROR_UNSUPPORTED_TYPE, 4},
        {WIDE("binary"), ERROR_UNSUPPORTED_TYPE, 4},
        {WIDE("missing"), ERROR_FILE_NOT_FOUND, 4},
        // A DWORD value of another size is answered as it is stored.
        {WIDE("long dword"), ERROR_MORE_DATA, 8},
        {WIDE("short dword"), ERROR_SUCCESS, 2},
    };
    for (const Case& c : cases) {
        DWORD value = 0;
        DWORD size = 4;
        EXPECT_EQ(get_dword(c.name, value, size), c.status);
        EXPECT_EQ(size, c.size);
        if (c.status == ERROR_SUCCESS && c.size == 4) {
            EXPECT_EQ(value, 7U);
        }
    }
}

TEST_F(Registry, AMissingKeyAndAMissingValueAreNotFound) {
    DWORD value = 0;
    DWORD size = 4;
    EXPECT_EQ(get_dword(WIDE("Required"), value, size), ERROR_FILE_NOT_FOUND);
    const unique_hkey key = create(REG_OPTION_VOLATILE);
    DWORD queried = 0;
    EXPECT_EQ(RegQueryValueExW(key.get(), WIDE("absent"), nullptr, nullptr, nullptr, &queried),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, QueriesAnswerTheSizeAndRefuseShortBuffers) {
    const unique_hkey key = create(REG_OPTION_VOLATILE);
    const WCHAR names[] = WIDE("kbdclass\0vendor\0");
    ASSERT_EQ(set(key.get(), WIDE("UpperFilters"), REG_MULTI_SZ, names, sizeof(names)), ERROR_SUCCESS);
    DWORD size = 0;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key.get(), WIDE("UpperFilters"), nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof(names));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    BYTE small[4] = {};
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExW(key.get(), WIDE("UpperFilters"), nullptr, nullptr, small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof(names));
}

TEST_F(Registry, CreationReportsItsDispositionAndKeepsStableKeysOutOfVolatileOnes) {
    DWORD disposition = 0;
    { const unique_hkey key = create(REG_OPTION_VOLATILE, test_key, &disposition); }
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    { const unique_hkey key = create(REG_OPTION_NON_VOLATILE, test_key, &disposition); }
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    unique_hkey child;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              WIDE("SOFTWARE\\QuarrowKeyboardMouse\\BehaviourTest\\Child"), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, child.put(),
                              nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_FALSE(child.valid());
}

TEST_F(Registry, KeysCreatedOnTheWayToAVolatileKeyAreVolatileButSoftwareStaysStable) {
    // The missing parent is created volatile with the key, so no stable key can go below it; SOFTWARE
    // itself was there before and stays stable.
    { const unique_hkey key = create(REG_OPTION_VOLATILE); }
    unique_hkey below_parent;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\QuarrowKeyboardMouse\\Stable"), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              below_parent.put(), nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    DWORD disposition = 0;
    { const unique_hkey sibling = create(REG_OPTION_NON_VOLATILE, stable_sibling, &disposition); }
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
}

TEST_F(Registry, ZeroingOnFailureClearsOnlyTheBufferOffered) {
    const unique_hkey key = create(REG_OPTION_VOLATILE);
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const WCHAR text[] = WIDE("7");
    ASSERT_EQ(set(key.get(), WIDE("long dword"), REG_DWORD, eight, 8), ERROR_SUCCESS);
    ASSERT_EQ(set(key.get(), WIDE("text"), REG_SZ, text, sizeof(text)), ERROR_SUCCESS);
    struct Case {
        const WCHAR* name;
        LONG status;
        DWORD size;
    };
    const Case cases[] = {{WIDE("long dword"), ERROR_MORE_DATA, 8},
                          {WIDE("text"), ERROR_UNSUPPORTED_TYPE, 4}};
    for (const Case& c : cases) {
        struct {
            DWORD value;
            DWORD guard;
        } buffer{0xAAAAAAAA, 0xBBBBBBBB};
        DWORD size = sizeof(buffer.value);
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, test_key, c.name,
                               RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY | RRF_ZEROONFAILURE, nullptr,
                               &buffer.value, &size),
                  c.status);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(buffer.value, 0U);
        EXPECT_EQ(buffer.guard, 0xBBBBBBBBU); // past the buffer: never written
    }
}

TEST(SetupApi, EnumeratesAClassAndEndsWithNoMoreItems) {
    const unique_devinfo keyboards(
        SetupDiGetClassDevsW(&GUID_DEVCLASS_KEYBOARD, nullptr, nullptr, DIGCF_PRESENT));
    ASSERT_TRUE(keyboards.valid());
    DWORD index = 0;
    for (;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (SetupDiEnumDeviceInfo(keyboards.get(), index, &device) == FALSE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        EXPECT_TRUE(device.ClassGuid == GUID_DEVCLASS_KEYBOARD);
    }
    RecordProperty("keyboards", static_cast<int>(index));
    SP_DEVINFO_DATA wrong{};
    wrong.cbSize = sizeof(wrong) - 4;
    EXPECT_EQ(SetupDiEnumDeviceInfo(keyboards.get(), 0, &wrong), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
}

TEST(SetupApi, OpeningAnUnknownInstanceIdFails) {
    const unique_devinfo set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
    ASSERT_TRUE(set.valid());
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    EXPECT_EQ(SetupDiOpenDeviceInfoW(set.get(), WIDE("HID\\VID_0000&PID_0000\\0"), nullptr, 0, &device),
              FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
    EXPECT_EQ(SetupDiEnumDeviceInfo(set.get(), 0, &device), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

TEST(SetupApi, InterfacesTellTheSizeOfTheirDetailAndTheirDevice) {
#if !defined(_WIN32)
    // Windows and Wine list HID interfaces of their own; the simulated machine gets two.
    quarrow::test::SetupMachine machine;
    machine.hid_mouse();
    machine.hid_keyboard();
#endif
    GUID hid{};
    HidD_GetHidGuid(&hid);
    const unique_devinfo interfaces(
        SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    ASSERT_TRUE(interfaces.valid());
    DWORD count = 0;
    for (;; ++count) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (SetupDiEnumDeviceInterfaces(interfaces.get(), nullptr, &hid, count, &data) == FALSE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        DWORD required = 0;
        EXPECT_EQ(SetupDiGetDeviceInterfaceDetailW(interfaces.get(), &data, nullptr, 0, &required, nullptr),
                  FALSE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_GE(required, 8U);
        std::vector<std::uint64_t> buffer(required / 8 + 1, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        ASSERT_NE(
            SetupDiGetDeviceInterfaceDetailW(interfaces.get(), &data, detail, required, nullptr, &device),
            FALSE);
        // The size counts the path and its NUL after the 4-byte size field.
        const std::size_t length = std::char_traits<WCHAR>::length(detail->DevicePath);
        EXPECT_EQ(required, 4 + (length + 1) * sizeof(WCHAR));
        WCHAR id[200] = {};
        EXPECT_NE(SetupDiGetDeviceInstanceIdW(interfaces.get(), &device, id, 200, nullptr), FALSE);
        DWORD id_size = 0;
        EXPECT_EQ(SetupDiGetDeviceInstanceIdW(interfaces.get(), &device, id, 1, &id_size), FALSE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(id_size, std::char_traits<WCHAR>::length(id) + 1);
    }
    RecordProperty("hid_interfaces", static_cast<int>(count));
    EXPECT_GT(count, 0U);
}

} // namespace
