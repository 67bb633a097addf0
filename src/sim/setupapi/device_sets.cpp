// Device information sets: building them from the device tree (by setup class, or by device interface
// class for one device), enumerating and opening devices, and reading instance IDs.

#include "sim/setupapi/state.hpp"

#include "sim/api/hid.hpp"

#include <cstring>

using namespace sim::setupapi;
using namespace sim::setupapi::detail;

namespace {

HDEVINFO new_set(State& s, DeviceSet set) {
    const std::uintptr_t handle = s.next_set;
    s.next_set += 8;
    s.sets.emplace(handle, std::move(set));
    return reinterpret_cast<HDEVINFO>(handle);
}

HDEVINFO fail_set(DWORD code) {
    return sim::core::Fail<HDEVINFO>(INVALID_HANDLE_VALUE)(code);
}

// An enumerator names the first part of an instance ID ("HID", "ACPI"); case does not matter.
bool enumerated_by(const Device& device, std::u16string_view enumerator) {
    const std::u16string_view id = device.instance_id;
    const std::size_t end = id.find(u'\\');
    return same_text(id.substr(0, end == std::u16string_view::npos ? id.size() : end), enumerator);
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND, DWORD flags) {
    // The class argument is checked between the fault and the lock.
    if (const auto fault = enter("SetupDiGetClassDevsW")) {
        return fail_set(*fault);
    }
    const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
    const bool all_classes = (flags & DIGCF_ALLCLASSES) != 0;
    if (class_guid == nullptr && !all_classes) {
        return fail_set(ERROR_INVALID_PARAMETER);
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    DeviceSet set;
    if (!interfaces && !all_classes) {
        set.class_guid = *class_guid;
    }
    const bool present_only = (flags & DIGCF_PRESENT) != 0;
    for (const Device& device : s.devices) {
        if (present_only && !device.present) {
            continue;
        }
        if (interfaces) {
            // The HID interface class is the only interface class on this machine; with an enumerator
            // the set holds the interfaces of the device with that instance ID alone.
            const bool wanted = all_classes || *class_guid == GUID_DEVINTERFACE_HID;
            if (!wanted || !device.hid || (present_only && !device.hid->present)) {
                continue;
            }
            if (enumerator != nullptr && !same_text(device.instance_id, enumerator)) {
                continue;
            }
            DEVINST owner = device.devnode;
            if (!device.hid->owner_instance_id.empty()) {
                if (const Device* other = find_device(s, device.hid->owner_instance_id)) {
                    owner = other->devnode;
                }
            }
            const std::size_t element = add_element(set, owner);
            set.interfaces.push_back(
                InterfaceEntry{GUID_DEVINTERFACE_HID, element, hid_interface_path(device.instance_id)});
            continue;
        }
        if (!all_classes && !(device.class_guid == *class_guid)) {
            continue;
        }
        if (enumerator != nullptr && !enumerated_by(device, enumerator)) {
            continue;
        }
        add_element(set, device.devnode);
    }
    SetLastError(ERROR_SUCCESS);
    return new_set(s, std::move(set));
}

HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID* class_guid, HWND) {
    return with_state<&fail_set>("SetupDiCreateDeviceInfoList", [&](State& s) {
        DeviceSet set;
        if (class_guid != nullptr) {
            set.class_guid = *class_guid;
        }
        SetLastError(ERROR_SUCCESS);
        return new_set(s, std::move(set));
    });
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    return with_state("SetupDiDestroyDeviceInfoList", [&](State& s) {
        if (s.sets.erase(reinterpret_cast<std::uintptr_t>(set)) == 0) {
            return fail(ERROR_INVALID_HANDLE);
        }
        return TRUE;
    });
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device) {
    return with_set("SetupDiEnumDeviceInfo", set, [&](State& s, DeviceSet& found) {
        if (device == nullptr) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (device->cbSize != sizeof(SP_DEVINFO_DATA)) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        if (index >= found.elements.size()) {
            return fail(ERROR_NO_MORE_ITEMS);
        }
        const Device* node = find_device(s, found.elements[index].devnode);
        if (node == nullptr) {
            // The device left the tree after the set was built; the set still describes it.
            device->DevInst = found.elements[index].devnode;
            device->Reserved = index + 1;
            return TRUE;
        }
        describe(found, index, *node, *device);
        return TRUE;
    });
}

BOOL WINAPI SetupDiOpenDeviceInfoW(HDEVINFO set, PCWSTR instance_id, HWND, DWORD flags,
                                   PSP_DEVINFO_DATA device) {
    return with_set("SetupDiOpenDeviceInfoW", set, [&](State& s, DeviceSet& found) {
        if ((flags & ~(DIOD_INHERIT_CLASSDRVS | DIOD_CANCEL_REMOVE)) != 0) {
            return fail(ERROR_INVALID_FLAGS);
        }
        if (instance_id == nullptr || *instance_id == u'\0') {
            return fail(ERROR_INVALID_DEVINST_NAME);
        }
        if (device != nullptr && device->cbSize != sizeof(SP_DEVINFO_DATA)) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        const Device* node = find_device(s, std::u16string_view(instance_id));
        if (node == nullptr) {
            return fail(ERROR_NO_SUCH_DEVINST);
        }
        if (found.class_guid && !(*found.class_guid == node->class_guid)) {
            return fail(ERROR_CLASS_MISMATCH);
        }
        const std::size_t index = add_element(found, node->devnode);
        if (device != nullptr) {
            describe(found, index, *node, *device);
        }
        return TRUE;
    });
}

BOOL WINAPI SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA device, PWSTR buffer, DWORD size,
                                        PDWORD required_size) {
    return with_element("SetupDiGetDeviceInstanceIdW", set, device, [&](State& s, const Element& element) {
        if (buffer == nullptr && size != 0) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        const Device* node = find_device(s, element.devnode);
        if (node == nullptr) {
            return fail(ERROR_NO_SUCH_DEVINST);
        }
        const auto needed = static_cast<DWORD>(node->instance_id.size() + 1);
        if (required_size != nullptr) {
            *required_size = needed;
        }
        if (size < needed) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, node->instance_id.data(), node->instance_id.size() * sizeof(WCHAR));
        buffer[node->instance_id.size()] = u'\0';
        return TRUE;
    });
}
