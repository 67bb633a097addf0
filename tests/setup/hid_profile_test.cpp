// The HID profile check against the simulated machine's HID interfaces, with the system's functions.

#include "setup/hid_profile.hpp"
#include "sim/core/faults.hpp"
#include "sim/hid/hid.hpp"
#include "support/setup_machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quarrow::setup {
namespace {

using sim::setupapi::HidCollection;
using test::DeviceKind;

const wide_string inspect_text = WIDE("HID profile could not be inspected; association skipped");

class HidProfile : public ::testing::Test {
protected:
    // Checks the device as the association does, and that the check leaves nothing open.
    HidProfileResult check(DEVINST devnode, bool is_mouse) {
        HidProfileResult result;
        {
            const test::HandleLeakCheck handles;
            test::OpenedDevice device(machine.instance_id(devnode));
            result = check_hid_profile(device.set.get(), device.data, is_mouse, system_hid_operations());
        }
        test::expect_nothing_open();
        return result;
    }

    HidProfileResult check_mouse(const std::function<void(HidCollection&)>& change) {
        const DEVINST mouse = machine.hid_mouse();
        machine.change_hid(mouse, change);
        return check(mouse, true);
    }

    void TearDown() override { sim::faults::clear(); }

    test::SetupMachine machine;
};

TEST_F(HidProfile, AcceptsAMouseAndAKeyboardOfTheMapperProfile) {
    const HidProfileResult mouse = check(machine.hid_mouse(), true);
    EXPECT_TRUE(mouse.accepted);
    EXPECT_EQ(mouse.reason, 0U);
    EXPECT_EQ(mouse.error, 0U);
    EXPECT_EQ(wide_string(mouse.message), WIDE("HID mapper profile accepted"));
    EXPECT_TRUE(check(machine.hid_keyboard(), false).accepted);
}

TEST_F(HidProfile, AppliesEachRuleAtItsBounds) {
    struct Case {
        const char* what;
        std::function<void(HidCollection&)> change;
        std::uint32_t reason; // 0: accepted
    };
    const Case cases[] = {
        {"descriptor 1 byte", [](HidCollection& h) { h.descriptor_size = 1; }, 0},
        {"descriptor 65,536 bytes", [](HidCollection& h) { h.descriptor_size = 65536; }, 0},
        {"descriptor 65,537 bytes", [](HidCollection& h) { h.descriptor_size = 65537; }, 1},
        {"descriptor empty", [](HidCollection& h) { h.descriptor_size = 0; }, 1},
        {"keyboard usage on a mouse", [](HidCollection& h) { h.usage = 6; }, 2},
        {"consumer page", [](HidCollection& h) { h.usage_page = 0x0C; }, 2},
        {"input report 4,096 bytes", [](HidCollection& h) { h.input_report_length = 4096; }, 0},
        {"input report 4,097 bytes", [](HidCollection& h) { h.input_report_length = 4097; }, 3},
        {"input report empty", [](HidCollection& h) { h.input_report_length = 0; }, 3},
        {"512 value caps", [](HidCollection& h) { h.number_input_value_caps = 512; }, 0},
        {"513 value caps", [](HidCollection& h) { h.number_input_value_caps = 513; }, 4},
        {"first failing rule decides",
         [](HidCollection& h) {
             h.usage = 1;
             h.input_report_length = 0;
             h.number_input_value_caps = 600;
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HidProfileResult result = check_mouse(c.change);
        EXPECT_EQ(result.accepted, c.reason == 0);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.error, 0U);
        EXPECT_EQ(wide_string(result.message), wide_string(profile_reason_text(c.reason)));
    }
}

TEST_F(HidProfile, AKeyboardMustReportTheKeyboardUsage) {
    const DEVINST keyboard = machine.hid_keyboard();
    machine.change_hid(keyboard, [](HidCollection& h) { h.usage = 2; });
    const HidProfileResult result = check(keyboard, false);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.reason, 2U);
    EXPECT_EQ(result.error, 0U);
    EXPECT_EQ(wide_string(result.message), WIDE("HID collection usage does not match this mapper"));
}

TEST_F(HidProfile, ReasonTexts) {
    EXPECT_EQ(wide_string(profile_reason_text(1)),
              WIDE("HID preparsed descriptor exceeds the mapper profile"));
    EXPECT_EQ(wide_string(profile_reason_text(2)), WIDE("HID collection usage does not match this mapper"));
    EXPECT_EQ(wide_string(profile_reason_text(3)),
              WIDE("HID input report length exceeds the mapper profile"));
    EXPECT_EQ(wide_string(profile_reason_text(4)),
              WIDE("HID input value capabilities exceed the mapper profile"));
    for (const std::uint32_t other : {0U, 5U, 0xFFFFFFFFU}) {
        EXPECT_EQ(wide_string(profile_reason_text(other)), WIDE("HID mapper profile accepted"));
    }
}

TEST_F(HidProfile, InspectionFailuresCarryTheSystemCode) {
    struct Case {
        const char* function;
        DWORD injected;
        DWORD expected;
        unsigned nth = 1;
    };
    const Case cases[] = {
        {"SetupDiGetDeviceInstanceIdW", ERROR_INSUFFICIENT_BUFFER, ERROR_INSUFFICIENT_BUFFER},
        {"SetupDiGetClassDevsW", ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
        {"SetupDiEnumDeviceInterfaces", ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {"SetupDiGetDeviceInterfaceDetailW", ERROR_INVALID_USER_BUFFER, ERROR_INVALID_DATA}, // size query
        {"SetupDiGetDeviceInterfaceDetailW", ERROR_INVALID_USER_BUFFER, ERROR_INVALID_USER_BUFFER, 2}, // read
        {"SetupDiGetDeviceInstanceIdW", ERROR_NO_SUCH_DEVINST, ERROR_NO_SUCH_DEVINST,
         2}, // interface's device
        {"CreateFileW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"CreateFileW", 0, ERROR_INVALID_DATA}, // no code from the system: 13 stands in
        {"DeviceIoControl", ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
        {"HidD_GetPreparsedData", ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
        {"HidP_GetCaps", static_cast<DWORD>(HIDP_STATUS_INVALID_PREPARSED_DATA), ERROR_INVALID_DATA},
        {"SetupDiGetDeviceInstanceIdW", ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE,
         3}, // examined device again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " call " + std::to_string(c.nth));
        const DEVINST mouse = machine.hid_mouse();
        sim::faults::inject(c.function, c.injected, sim::faults::Mode::nth, c.nth);
        const HidProfileResult result = check(mouse, true);
        sim::faults::clear();
        EXPECT_FALSE(result.accepted);
        EXPECT_EQ(result.reason, 0U);
        EXPECT_EQ(result.error, c.expected);
        EXPECT_EQ(wide_string(result.message), inspect_text);
    }
}

TEST_F(HidProfile, ADeviceWithoutAPresentInterfaceGivesTheEnumerationCode) {
    const HidProfileResult result = check_mouse([](HidCollection& h) { h.present = false; });
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.error, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(wide_string(result.message), inspect_text);
}

TEST_F(HidProfile, AShortCollectionInformationReplyIsInvalidData) {
    for (const DWORD size : {DWORD{0}, DWORD{8}, DWORD{11}}) {
        const HidProfileResult result =
            check_mouse([&](HidCollection& h) { h.collection_reply_size = size; });
        EXPECT_EQ(result.error, ERROR_INVALID_DATA) << size;
        EXPECT_FALSE(result.accepted);
    }
}

TEST_F(HidProfile, AnInterfaceOfAnotherDeviceIsAChangedIdentity) {
    const std::u16string other = machine.instance_id(machine.hid_mouse());
    const HidProfileResult result = check_mouse([&](HidCollection& h) { h.owner_instance_id = other; });
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.error, ERROR_RETRY);
    EXPECT_EQ(wide_string(result.message), inspect_text);
}

TEST_F(HidProfile, AnInstanceIdThatReadsDifferentlyAtTheEndIsAChangedIdentity) {
    const DEVINST mouse = machine.hid_mouse();
    // The device's ID changes after its capabilities were read, before the check reads it again.
    sim::setupapi::on_call("HidP_GetCaps", [&] {
        machine.change(mouse, [](sim::setupapi::Device& d) { d.instance_id += u"-2"; });
    });
    const HidProfileResult result = check(mouse, true);
    EXPECT_EQ(result.error, ERROR_RETRY);
    EXPECT_FALSE(result.accepted);
}

TEST_F(HidProfile, InstanceIdsCompareWithoutLetterCase) {
    const DEVINST mouse = machine.hid_mouse();
    sim::setupapi::on_call("HidP_GetCaps", [&] {
        machine.change(mouse, [](sim::setupapi::Device& d) {
            for (char16_t& c : d.instance_id) {
                c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
            }
        });
    });
    EXPECT_TRUE(check(mouse, true).accepted);
}

TEST_F(HidProfile, OpensTheInterfaceWithoutDataAccessAndIssuesOnlyTheTwoReads) {
    const DEVINST mouse = machine.hid_mouse();
    ASSERT_TRUE(check(mouse, true).accepted);
    const auto opens = sim::hid::opens();
    ASSERT_EQ(opens.size(), 1U);
    EXPECT_EQ(opens[0].devnode, mouse);
    EXPECT_EQ(opens[0].desired_access, 0U);
    const auto requests = sim::hid::requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].code, IOCTL_HID_GET_COLLECTION_INFORMATION);
    EXPECT_EQ(requests[1].code, IOCTL_HID_GET_COLLECTION_DESCRIPTOR);
}

TEST_F(HidProfile, AnOversizedDescriptorIsDecidedBeforeThePreparsedDataIsRead) {
    check_mouse([](HidCollection& h) { h.descriptor_size = 70000; });
    const auto requests = sim::hid::requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].code, IOCTL_HID_GET_COLLECTION_INFORMATION);
}

} // namespace
} // namespace quarrow::setup

namespace quarrow::setup {
namespace {

// The system's functions, with the three releases recorded in the order they happen.
std::vector<std::string> releases;

BOOL WINAPI recording_destroy(HDEVINFO set) {
    releases.emplace_back("interface set");
    return SetupDiDestroyDeviceInfoList(set);
}
BOOL WINAPI recording_close(HANDLE handle) {
    releases.emplace_back("device handle");
    return CloseHandle(handle);
}
BOOLEAN WINAPI recording_free(PHIDP_PREPARSED_DATA data) {
    releases.emplace_back("preparsed data");
    return HidD_FreePreparsedData(data);
}

HidPlatformOps recording_operations() {
    HidPlatformOps ops = system_hid_operations();
    ops.destroy_device_info_list = &recording_destroy;
    ops.close_handle = &recording_close;
    ops.free_preparsed_data = &recording_free;
    return ops;
}

// The size that the detail's size query answers, and whether it answers it as a success.
DWORD detail_size_answer = 0;
bool detail_size_query_succeeds = false;

BOOL WINAPI sized_detail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                         PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                         PSP_DEVINFO_DATA device) {
    if (detail == nullptr) {
        *required = detail_size_answer;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return detail_size_query_succeeds ? TRUE : FALSE;
    }
    return SetupDiGetDeviceInterfaceDetailW(set, data, detail, size, required, device);
}

TEST(HidProfileDetail, TheReportedDetailSizeMustBeBetween8BytesAnd1MiB) {
    struct Case {
        DWORD size;
        bool succeeds;
        DWORD error; // 0: the check goes on and accepts the mouse
    };
    const Case cases[] = {
        {7, false, ERROR_INVALID_DATA},
        {8, false, ERROR_INSUFFICIENT_BUFFER}, // allowed, but too small for the path the read then gives
        {1048576, false, 0},
        {1048577, false, ERROR_INVALID_DATA},
        {256, true, ERROR_INVALID_DATA}, // a size query that does not fail is no answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.succeeds ? " answered as a success" : ""));
        test::SetupMachine machine;
        const DEVINST mouse = machine.hid_mouse();
        test::OpenedDevice device(machine.instance_id(mouse));
        detail_size_answer = c.size;
        detail_size_query_succeeds = c.succeeds;
        HidPlatformOps ops = system_hid_operations();
        ops.get_device_interface_detail = &sized_detail;
        const HidProfileResult result = check_hid_profile(device.set.get(), device.data, true, ops);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.accepted, c.error == 0);
    }
}

// What the check asked CreateFileW for, besides the access that the machine records.
struct FileRequest {
    DWORD share = 0;
    bool attributes = true;
    DWORD disposition = 0;
    DWORD flags = 1;
    bool template_file = true;
};
FileRequest file_request;

HANDLE WINAPI recording_create(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                               DWORD disposition, DWORD flags, HANDLE template_file) {
    file_request = FileRequest{share, attributes != nullptr, disposition, flags, template_file != nullptr};
    return CreateFileW(path, access, share, attributes, disposition, flags, template_file);
}

TEST(HidProfileOpen, SharesTheInterfaceWithTheSystemAndOpensItAsItIs) {
    test::SetupMachine machine;
    const DEVINST mouse = machine.hid_mouse();
    test::OpenedDevice device(machine.instance_id(mouse));
    HidPlatformOps ops = system_hid_operations();
    ops.create_file = &recording_create;
    ASSERT_TRUE(check_hid_profile(device.set.get(), device.data, true, ops).accepted);
    EXPECT_EQ(file_request.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_FALSE(file_request.attributes);
    EXPECT_EQ(file_request.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(file_request.flags, 0U);
    EXPECT_FALSE(file_request.template_file);
}

TEST(HidProfileReleases, HappenInTheReverseOrderOfTaking) {
    struct Case {
        const char* what;
        const char* fault; // null: none
        std::vector<std::string> released;
    };
    const Case cases[] = {
        {"accepted", nullptr, {"preparsed data", "device handle", "interface set"}},
        {"capabilities unreadable", "HidP_GetCaps", {"preparsed data", "device handle", "interface set"}},
        {"preparsed data unreadable", "HidD_GetPreparsedData", {"device handle", "interface set"}},
        {"interface cannot be opened", "CreateFileW", {"interface set"}},
        {"no interface set", "SetupDiGetClassDevsW", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::SetupMachine machine;
        const DEVINST mouse = machine.hid_mouse();
        test::OpenedDevice device(machine.instance_id(mouse));
        releases.clear();
        if (c.fault != nullptr) {
            sim::faults::inject(c.fault, ERROR_GEN_FAILURE);
        }
        const HidProfileResult result =
            check_hid_profile(device.set.get(), device.data, true, recording_operations());
        sim::faults::clear();
        EXPECT_EQ(result.accepted, c.fault == nullptr);
        EXPECT_EQ(releases, c.released);
        EXPECT_EQ(sim::hid::open_preparsed_count(), 0U);
    }
}

} // namespace
} // namespace quarrow::setup
