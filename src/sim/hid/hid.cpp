#include "sim/hid/hid.hpp"

#include "sim/api/hid.hpp"
#include "sim/core/failure.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/file_objects.hpp"
#include "sim/setupapi/state.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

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
            return core::fail(ERROR_INVALID_FUNCTION);
        }
        if (out == nullptr || out_size < sizeof(HID_COLLECTION_INFORMATION)) {
            return core::fail(ERROR_INSUFFICIENT_BUFFER);
        }
        const auto hid = collection(devnode_);
        if (!hid) {
            return core::fail(ERROR_DEVICE_NOT_CONNECTED);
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
using sim::core::fail;

namespace {

// The opening of the functions given preparsed data. A fault injected into `function` (asked after the
// hooks due at this call) is answered in the function's own form, which the answer type of `body` tells:
// a HidD_ function (BOOLEAN) fails through the thread's last error, a HidP_ function (NTSTATUS) answers
// the fault as its status. Then, under the lock, `body(s, data)` answers with the preparsed data behind
// `preparsed`, null unless HidD_GetPreparsedData handed it out and it is not freed yet; the body gives
// its own failure for null.
template <typename Body>
auto with_preparsed(std::string_view function, PHIDP_PREPARSED_DATA preparsed, Body&& body) {
    using Answer = std::invoke_result_t<Body&, State&, Preparsed*>;
    static_assert(std::is_same_v<Answer, BOOLEAN> || std::is_same_v<Answer, NTSTATUS>);
    if (const auto fault = sim::setupapi::detail::enter(function)) {
        if constexpr (std::is_same_v<Answer, NTSTATUS>) {
            return static_cast<NTSTATUS>(*fault);
        } else {
            return fail<BOOLEAN>(*fault);
        }
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = std::find_if(s.preparsed.begin(), s.preparsed.end(), [&](const auto& owned) {
        return reinterpret_cast<PHIDP_PREPARSED_DATA>(owned.get()) == preparsed;
    });
    return body(s, it == s.preparsed.end() ? nullptr : it->get());
}

} // namespace

void WINAPI HidD_GetHidGuid(LPGUID hid_guid) {
    // The one function here that cannot fail: it has no way to report a failure.
    if (hid_guid != nullptr) {
        *hid_guid = GUID_DEVINTERFACE_HID;
    }
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
    // Its own opening: the argument comes before the look-up, which is of the handle's file object (the
    // kernel's), and the lock is taken only at the end, to hand the data out.
    if (const auto fault = sim::setupapi::detail::enter("HidD_GetPreparsedData")) {
        return fail<BOOLEAN>(*fault);
    }
    if (preparsed == nullptr) {
        return fail<BOOLEAN>(ERROR_INVALID_PARAMETER);
    }
    const auto object = sim::kernel::file_object(device);
    if (!object) {
        return fail<BOOLEAN>(ERROR_INVALID_HANDLE);
    }
    const auto* file = dynamic_cast<const HidFile*>(object.get());
    if (file == nullptr) {
        return fail<BOOLEAN>(ERROR_INVALID_FUNCTION);
    }
    record(file->devnode(), IOCTL_HID_GET_COLLECTION_DESCRIPTOR);
    const auto hid = collection(file->devnode());
    if (!hid) {
        return fail<BOOLEAN>(ERROR_DEVICE_NOT_CONNECTED);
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

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
    return with_preparsed("HidD_FreePreparsedData", preparsed, [&](State& s, Preparsed* data) -> BOOLEAN {
        if (data == nullptr) {
            return fail<BOOLEAN>(ERROR_INVALID_PARAMETER);
        }
        std::erase_if(s.preparsed, [&](const auto& owned) { return owned.get() == data; });
        return TRUE;
    });
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS capabilities) {
    return with_preparsed("HidP_GetCaps", preparsed, [&](State&, const Preparsed* data) -> NTSTATUS {
        if (data == nullptr || capabilities == nullptr) {
            return HIDP_STATUS_INVALID_PREPARSED_DATA;
        }
        *capabilities = data->caps;
        return HIDP_STATUS_SUCCESS;
    });
}
