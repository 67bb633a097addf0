// Device interfaces of a device information set: enumeration and the interface detail (its path).

#include "sim/setupapi/state.hpp"

#include <cstddef>
#include <cstring>

using namespace sim::setupapi;
using namespace sim::setupapi::detail;

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interface_guid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA interface_data) {
    return with_set("SetupDiEnumDeviceInterfaces", set, [&](State&, DeviceSet& found) {
        if (interface_guid == nullptr || interface_data == nullptr) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        // Without a device the interfaces of every element count.
        const Element* only = nullptr;
        if (device != nullptr) {
            only = find_element(found, device);
            if (only == nullptr) {
                return fail(ERROR_INVALID_PARAMETER);
            }
        }
        DWORD seen = 0;
        for (std::size_t i = 0; i < found.interfaces.size(); ++i) {
            const InterfaceEntry& entry = found.interfaces[i];
            if (!(entry.interface_class == *interface_guid) ||
                (only != nullptr && &found.elements[entry.element] != only)) {
                continue;
            }
            if (seen++ == index) {
                interface_data->InterfaceClassGuid = entry.interface_class;
                interface_data->Flags = 0x1; // SPINT_ACTIVE
                interface_data->Reserved = i + 1;
                return TRUE;
            }
        }
        return fail(ERROR_NO_MORE_ITEMS);
    });
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interface_data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detail_size,
                                             PDWORD required_size, PSP_DEVINFO_DATA device) {
    return with_set("SetupDiGetDeviceInterfaceDetailW", set, [&](State& s, const DeviceSet& found) {
        if (interface_data == nullptr || interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
            interface_data->Reserved == 0 || interface_data->Reserved > found.interfaces.size()) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if ((detail != nullptr && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) ||
            (detail == nullptr && detail_size != 0)) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        if (device != nullptr && device->cbSize != sizeof(SP_DEVINFO_DATA)) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        const InterfaceEntry& entry = found.interfaces[interface_data->Reserved - 1];
        // The size counts the fixed part up to the path, then the path with its NUL.
        const auto needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                               (entry.path.size() + 1) * sizeof(WCHAR));
        if (required_size != nullptr) {
            *required_size = needed;
        }
        if (detail_size < needed) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        WCHAR* path = detail->DevicePath;
        std::memcpy(path, entry.path.data(), entry.path.size() * sizeof(WCHAR));
        path[entry.path.size()] = u'\0';
        if (device != nullptr) {
            const Element& element = found.elements[entry.element];
            const Device* node = find_device(s, element.devnode);
            device->ClassGuid = node != nullptr ? node->class_guid : GUID{};
            device->DevInst = element.devnode;
            device->Reserved = entry.element + 1;
        }
        return TRUE;
    });
}
