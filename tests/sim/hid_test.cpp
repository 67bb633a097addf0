// The simulated HID functions' refusals: preparsed data asked of handles that are no HID interface, freed
// or read through pointers never handed out, the collection request's failures, and injected faults
// answered in each function's own form.

#include "platform/owners.hpp"
#include "platform/win32.hpp"
#include "sim/core/faults.hpp"
#include "sim/hid/hid.hpp"
#include "sim/kernel/file_objects.hpp"
#include "support/setup_machine.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using quarrow::unique_handle;
using sim::setupapi::Device;

constexpr DWORD untouched_error = 0xBEEF;
const char16_t* const other_device = u"\\\\.\\QuarrowHidTestOtherDevice";

// A device that CreateFileW opens but that is no HID interface.
class OtherDevice final : public sim::kernel::FileObject {
public:
    BOOL io_control(DWORD, const void*, DWORD, void*, DWORD, DWORD*) override {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
};

void register_other_device() {
    static const bool registered = [] {
        sim::kernel::register_file_provider(
            [](std::u16string_view path, DWORD, DWORD& error) -> std::shared_ptr<sim::kernel::FileObject> {
                if (path != other_device) {
                    error = ERROR_FILE_NOT_FOUND;
                    return nullptr;
                }
                error = ERROR_SUCCESS;
                return std::make_shared<OtherDevice>();
            });
        return true;
    }();
    (void)registered;
}

unique_handle open_file(const std::u16string& path) {
    unique_handle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(file.valid());
    return file;
}

PHIDP_PREPARSED_DATA never_handed_out() {
    static int object = 0;
    return reinterpret_cast<PHIDP_PREPARSED_DATA>(&object);
}

class Hid : public testing::Test {
protected:
    Hid() : keyboard_(machine_.hid_keyboard()), file_(open_file(interface_path())) {
        register_other_device();
    }
    ~Hid() override { sim::faults::clear(); }

    std::u16string interface_path() const {
        return sim::setupapi::hid_interface_path(machine_.instance_id(keyboard_));
    }
    HANDLE file() const { return file_.get(); }

    PHIDP_PREPARSED_DATA preparsed() {
        PHIDP_PREPARSED_DATA data = nullptr;
        EXPECT_TRUE(HidD_GetPreparsedData(file(), &data));
        EXPECT_NE(data, nullptr);
        return data;
    }

    quarrow::test::SetupMachine machine_;
    DEVINST keyboard_;
    unique_handle file_;
};

TEST_F(Hid, PreparsedDataComesOnlyFromAPresentHidInterface) {
    const unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const unique_handle other = open_file(other_device);
    HANDLE closed = CreateFileW(interface_path().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    struct Case {
        const char* what;
        std::function<HANDLE()> handle;
        bool with_out;
        std::function<void(Device&)> change; // made to the keyboard before the call
        DWORD error;
    };
    const Case cases[] = {
        {"no place for the answer", [&] { return file(); }, false, nullptr, ERROR_INVALID_PARAMETER},
        {"a null handle", [] { return HANDLE{}; }, true, nullptr, ERROR_INVALID_HANDLE},
        {"a closed handle", [&] { return closed; }, true, nullptr, ERROR_INVALID_HANDLE},
        {"an event", [&] { return event.get(); }, true, nullptr, ERROR_INVALID_HANDLE},
        {"a device that is not HID", [&] { return other.get(); }, true, nullptr, ERROR_INVALID_FUNCTION},
        {"a device removed", [&] { return file(); }, true, [](Device& d) { d.present = false; },
         ERROR_DEVICE_NOT_CONNECTED},
        {"a collection removed", [&] { return file(); }, true, [](Device& d) { d.hid->present = false; },
         ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change) {
            machine_.change(keyboard_, c.change);
        }
        PHIDP_PREPARSED_DATA data = never_handed_out();
        SetLastError(untouched_error);
        EXPECT_EQ(HidD_GetPreparsedData(c.handle(), c.with_out ? &data : nullptr), FALSE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(data, never_handed_out());
        EXPECT_EQ(sim::hid::open_preparsed_count(), 0U);
        machine_.change(keyboard_, [](Device& d) {
            d.present = true;
            d.hid->present = true;
        });
    }
    // The same handle hands out preparsed data once the device is back.
    const PHIDP_PREPARSED_DATA data = preparsed();
    EXPECT_TRUE(HidD_FreePreparsedData(data));
}

// Only preparsed data handed out and not yet freed can be read or freed; anything else is refused and
// leaves the data that is still held alone.
TEST_F(Hid, PreparsedDataIsFreedOnceAndReadOnlyWhileHeld) {
    const PHIDP_PREPARSED_DATA freed = preparsed();
    const PHIDP_PREPARSED_DATA held = preparsed();
    ASSERT_NE(freed, held);
    ASSERT_TRUE(HidD_FreePreparsedData(freed));
    struct Case {
        const char* what;
        PHIDP_PREPARSED_DATA data;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"never handed out", never_handed_out()},
        {"freed already", freed},
        {"inside data held", reinterpret_cast<PHIDP_PREPARSED_DATA>(reinterpret_cast<char*>(held) + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HIDP_CAPS caps{};
        caps.Usage = 0x77;
        SetLastError(untouched_error);
        EXPECT_EQ(HidP_GetCaps(c.data, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
        EXPECT_EQ(caps.Usage, 0x77);
        EXPECT_EQ(GetLastError(), untouched_error);
        EXPECT_EQ(HidD_FreePreparsedData(c.data), FALSE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(sim::hid::open_preparsed_count(), 1U);
    }
    EXPECT_EQ(HidP_GetCaps(held, nullptr), HIDP_STATUS_INVALID_PREPARSED_DATA);
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(held, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.Usage, machine_.device(keyboard_).hid->usage);
    EXPECT_TRUE(HidD_FreePreparsedData(held));
    EXPECT_EQ(sim::hid::open_preparsed_count(), 0U);
}

// The collection-information request of a HID interface: any other request, a short buffer and a device
// that went away are refused with their own codes.
TEST_F(Hid, TheCollectionRequestRefusesWhatItCannotAnswer) {
    struct Case {
        const char* what;
        DWORD code;
        DWORD out_size;
        bool removed;
        DWORD error; // 0: answered
    };
    const Case cases[] = {
        {"the collection information", IOCTL_HID_GET_COLLECTION_INFORMATION,
         sizeof(HID_COLLECTION_INFORMATION), false, 0},
        {"another request", IOCTL_HID_GET_COLLECTION_INFORMATION + 4, sizeof(HID_COLLECTION_INFORMATION),
         false, ERROR_INVALID_FUNCTION},
        {"a short buffer", IOCTL_HID_GET_COLLECTION_INFORMATION, sizeof(HID_COLLECTION_INFORMATION) - 1,
         false, ERROR_INSUFFICIENT_BUFFER},
        {"a device removed", IOCTL_HID_GET_COLLECTION_INFORMATION, sizeof(HID_COLLECTION_INFORMATION), true,
         ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine_.change(keyboard_, [&](Device& d) { d.present = !c.removed; });
        HID_COLLECTION_INFORMATION info{};
        DWORD returned = 0;
        SetLastError(untouched_error);
        const BOOL answered =
            DeviceIoControl(file(), c.code, nullptr, 0, &info, c.out_size, &returned, nullptr);
        EXPECT_EQ(answered, c.error == 0 ? TRUE : FALSE);
        if (c.error == 0) {
            EXPECT_EQ(returned, sizeof(info));
            EXPECT_EQ(info.DescriptorSize, machine_.device(keyboard_).hid->descriptor_size);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(info.DescriptorSize, 0U);
        }
    }
}

// An injected fault answers before any check, once, in the function's own form: a HidD_ function with
// FALSE and the fault as the last error, a HidP_ function with the fault as its status and the last
// error left alone. The hooks due at the call still run first, and a failed call changes nothing.
TEST_F(Hid, AFaultIsAnsweredInEachFunctionsOwnForm) {
    const PHIDP_PREPARSED_DATA held = preparsed();
    const DWORD caps_fault = 0xC0110042;
    struct Case {
        const char* function;
        DWORD fault;
        std::function<long long()> refused; // arguments the function itself would refuse
        std::function<long long()> valid;
        long long failure; // the answer with the fault
        long long success;
        bool sets_last_error;
    };
    HIDP_CAPS caps{};
    PHIDP_PREPARSED_DATA out = nullptr;
    const Case cases[] = {
        {"HidD_GetPreparsedData", ERROR_GEN_FAILURE, [] { return HidD_GetPreparsedData(nullptr, nullptr); },
         [&] { return HidD_GetPreparsedData(file(), &out); }, FALSE, TRUE, true},
        {"HidP_GetCaps", caps_fault, [&] { return HidP_GetCaps(nullptr, nullptr); },
         [&] { return HidP_GetCaps(held, &caps); }, static_cast<NTSTATUS>(caps_fault), HIDP_STATUS_SUCCESS,
         false},
        {"HidD_FreePreparsedData", ERROR_NOT_READY, [] { return HidD_FreePreparsedData(nullptr); },
         [&] { return HidD_FreePreparsedData(held); }, FALSE, TRUE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        unsigned hooks = 0;
        sim::setupapi::on_call(c.function, [&] { ++hooks; });
        sim::setupapi::on_call(
            c.function, [&] { ++hooks; }, 2);
        const std::size_t held_count = sim::hid::open_preparsed_count();
        const std::size_t requests = sim::hid::requests().size();
        const PHIDP_PREPARSED_DATA out_before = out;
        const USAGE usage_before = caps.Usage;
        for (const auto& call : {c.refused, c.valid}) {
            sim::faults::inject(c.function, c.fault);
            SetLastError(untouched_error);
            EXPECT_EQ(call(), c.failure);
            EXPECT_EQ(GetLastError(), c.sets_last_error ? c.fault : untouched_error);
            EXPECT_EQ(sim::hid::open_preparsed_count(), held_count);
            EXPECT_EQ(sim::hid::requests().size(), requests);
            EXPECT_EQ(out, out_before);
            EXPECT_EQ(caps.Usage, usage_before);
        }
        EXPECT_EQ(hooks, 2U);
        EXPECT_EQ(c.valid(), c.success);
    }
    EXPECT_EQ(caps.Usage, machine_.device(keyboard_).hid->usage);
    EXPECT_EQ(sim::hid::open_preparsed_count(), 1U);
    EXPECT_TRUE(HidD_FreePreparsedData(out));
    EXPECT_EQ(sim::hid::open_preparsed_count(), 0U);
}

} // namespace
