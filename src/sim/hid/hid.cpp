#include "sim/hid/hid.hpp"

#include "sim/api/hid.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/file_objects.hpp"
#include "sim/setupapi/state.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace sim::hid {
namespace {

struct Preparsed {
    DEVINST devnode = 0;
    HIDP_CAPS caps{};
};

struct State {
    std::mutex mutex;
    std::vector<Open> opens;
    std::vector<Request> requests;
    std::vector<std::unique_ptr<Preparsed>> preparsed;
};

State& state() {
    static core::Immortal<State> instance;
    return instance.get();
}

void record(DEVINST devnode, DWORD code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.requests.push_back(Request{devnode, code});
}

// The collection of a present device, copied out of the tree; none when the device is gone.
std::optional<setupapi::HidCollection> collection(DEVINST devnode) {
    auto& tree = setupapi::detail::state();
    std::lock_guard lock(tree.mutex);
    const setupapi::Device* device = setupapi::detail::find_device(tree, devnode);
    if (device == nullptr || !device->present || !device->hid || !device->hid->present) {
        return std::nullopt;
    }
    return device->hid;
}

// An open HID interface.
class HidFile final : public kernel::FileObject {
public:
    explicit HidFile(DEVINST devnode) : devnode_(devnode) {}
    DEVINST devnode() const { return devnode_; }

    BOOL io_control(DWORD code, const void*, DWORD, void* out, DWORD out_size, DWORD* returned) override {
        record(devnode_, code);
        if (code != IOCTL_HID_GET_COLLECTION_INFORMATION) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        if (out == nullptr || out_size < sizeof(HID_COLLECTION_INFORMATION)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        const auto hid = collection(devnode_);
        if (!hid) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        HID_COLLECTION_INFORMATION info{};
        info.DescriptorSize = hid->descriptor_size;
        info.VendorID = 0x1209;
        info.ProductID = 0x0001;
        info.VersionNumber = 0x0100;
        const DWORD size = std::min<DWORD>(hid->collection_reply_size, sizeof(info));
        std::memcpy(out, &info, size);
        if (returned != nullptr) {
            *returned = std::min(hid->collection_reply_size, out_size);
        }
        return TRUE;
    }

private:
    DEVINST devnode_;
};

// Keyboards and mice belong to the system's input stack, which holds their collections for reading:
// another opener gets neither read nor write access.
constexpr DWORD data_access = 0x80000000 /* GENERIC_READ */ | 0x40000000 /* GENERIC_WRITE */ |
                              0x10000000 /* GENERIC_ALL */ | 0x1 /* FILE_READ_DATA */ |
                              0x2 /* FILE_WRITE_DATA */;

std::shared_ptr<kernel::FileObject> open_interface(std::u16string_view path, DWORD desired_access,
                                                   DWORD& error) {
    auto& tree = setupapi::detail::state();
    std::lock_guard lock(tree.mutex);
    for (const setupapi::Device& device : tree.devices) {
        if (!device.hid ||
            !setupapi::detail::same_text(setupapi::hid_interface_path(device.instance_id), path)) {
            continue;
        }
        if (!device.present || !device.hid->present) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        {
            State& s = state();
            std::lock_guard records(s.mutex);
            s.opens.push_back(Open{device.devnode, desired_access});
        }
        const bool input_device =
            device.class_guid == GUID_DEVCLASS_KEYBOARD || device.class_guid == GUID_DEVCLASS_MOUSE;
        if (input_device && (desired_access & data_access) != 0) {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        error = ERROR_SUCCESS;
        return std::make_shared<HidFile>(device.devnode);
    }
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

} // namespace

void register_provider() {
    static std::once_flag once;
    std::call_once(once, [] { kernel::register_file_provider(&open_interface); });
}

void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.opens.clear();
    s.requests.clear();
}

std::vector<Open> opens() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.opens;
}

std::vector<Request> requests() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.requests;
}

std::size_t open_preparsed_count() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.preparsed.size();
}

} // namespace sim::hid

using namespace sim::hid;

void WINAPI HidD_GetHidGuid(LPGUID hid_guid) {
    // The one function here that cannot fail: it has no way to report a failure.
    if (hid_guid != nullptr) {
        *hid_guid = GUID_DEVINTERFACE_HID;
    }
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
    if (const auto fault = sim::setupapi::detail::enter("HidD_GetPreparsedData")) {
        SetLastError(*fault);
        return FALSE;
    }
    if (preparsed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto object = sim::kernel::file_object(device);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto* file = dynamic_cast<const HidFile*>(object.get());
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    record(file->devnode(), IOCTL_HID_GET_COLLECTION_DESCRIPTOR);
    const auto hid = collection(file->devnode());
    if (!hid) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    auto data = std::make_unique<Preparsed>();
    data->devnode = file->devnode();
    data->caps.Usage = hid->usage;
    data->caps.UsagePage = hid->usage_page;
    data->caps.InputReportByteLength = hid->input_report_length;
    data->caps.NumberLinkCollectionNodes = 1;
    data->caps.NumberInputButtonCaps = hid->number_input_button_caps;
    data->caps.NumberInputValueCaps = hid->number_input_value_caps;
    State& s = state();
    std::lock_guard lock(s.mutex);
    *preparsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(data.get());
    s.preparsed.push_back(std::move(data));
    return TRUE;
}

namespace {

// The preparsed data behind a pointer that HidD_GetPreparsedData handed out, or null.
std::unique_ptr<Preparsed>* find_preparsed(State& s, PHIDP_PREPARSED_DATA preparsed) {
    const auto it = std::find_if(s.preparsed.begin(), s.preparsed.end(), [&](const auto& owned) {
        return reinterpret_cast<PHIDP_PREPARSED_DATA>(owned.get()) == preparsed;
    });
    return it == s.preparsed.end() ? nullptr : &*it;
}

} // namespace

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
    if (const auto fault = sim::setupapi::detail::enter("HidD_FreePreparsedData")) {
        SetLastError(*fault);
        return FALSE;
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* owned = find_preparsed(s, preparsed);
    if (owned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s.preparsed.erase(s.preparsed.begin() + (owned - s.preparsed.data()));
    return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS capabilities) {
    // HidP_ functions answer an NTSTATUS: an injected fault is the status to answer.
    if (const auto fault = sim::setupapi::detail::enter("HidP_GetCaps")) {
        return static_cast<NTSTATUS>(*fault);
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* owned = find_preparsed(s, preparsed);
    if (owned == nullptr || capabilities == nullptr) {
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    *capabilities = (*owned)->caps;
    return HIDP_STATUS_SUCCESS;
}
