// Device and class registry properties, and the class installer key.

#include "sim/setupapi/state.hpp"

#include "sim/registry/registry.hpp"

#include <cstring>

using namespace sim::setupapi;
using namespace sim::setupapi::detail;

namespace {

constexpr DWORD SPCRP_MAXIMUM_PROPERTY = 0x0000001C;

bool known_class(const GUID& guid) {
    return guid == GUID_DEVCLASS_KEYBOARD || guid == GUID_DEVCLASS_MOUSE || guid == GUID_DEVCLASS_HIDCLASS;
}

// Answers a property as SetupAPI does: its type and size always, the data when the buffer holds it.
BOOL answer(const Property& property, PDWORD type, PBYTE buffer, DWORD size, PDWORD required_size) {
    const auto needed = static_cast<DWORD>(property.data.size());
    if (type != nullptr) {
        *type = property.type;
    }
    if (required_size != nullptr) {
        *required_size = needed;
    }
    if (size < needed) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (needed != 0) {
        std::memcpy(buffer, property.data.data(), needed);
    }
    return TRUE;
}

} // namespace

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property,
                                              PDWORD type, PBYTE buffer, DWORD size, PDWORD required_size) {
    Property value;
    const BOOL found =
        with_element("SetupDiGetDeviceRegistryPropertyW", set, device, [&](State& s, const Element& element) {
            if (property >= SPDRP_MAXIMUM_PROPERTY) {
                return fail(ERROR_INVALID_REG_PROPERTY);
            }
            if (buffer == nullptr && size != 0) {
                return fail(ERROR_INVALID_USER_BUFFER);
            }
            const Device* node = find_device(s, element.devnode);
            if (node == nullptr) {
                return fail(ERROR_NO_SUCH_DEVINST);
            }
            const auto it = node->properties.find(property);
            if (it == node->properties.end()) {
                return fail(ERROR_INVALID_DATA);
            }
            value = it->second;
            return TRUE;
        });
    // The caller's buffers are written once the state is unlocked again.
    return found ? answer(value, type, buffer, size, required_size) : FALSE;
}

BOOL WINAPI SetupDiGetClassRegistryPropertyW(const GUID* class_guid, DWORD property, PDWORD type,
                                             PBYTE buffer, DWORD size, PDWORD required_size,
                                             PCWSTR machine_name, PVOID reserved) {
    // Class properties live in the registry, which locks itself: no lock of this state is taken.
    if (const auto fault = enter("SetupDiGetClassRegistryPropertyW")) {
        return fail(*fault);
    }
    if (class_guid == nullptr || reserved != nullptr || machine_name != nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!known_class(*class_guid)) {
        return fail(ERROR_INVALID_CLASS);
    }
    if (property >= SPCRP_MAXIMUM_PROPERTY) {
        return fail(ERROR_INVALID_REG_PROPERTY);
    }
    if (buffer == nullptr && size != 0) {
        return fail(ERROR_INVALID_USER_BUFFER);
    }
    // The filter lists are the UpperFilters and LowerFilters values of the class installer key; this
    // machine keeps no other class property.
    const char16_t* name = property == SPCRP_UPPERFILTERS   ? u"UpperFilters"
                           : property == SPCRP_LOWERFILTERS ? u"LowerFilters"
                                                            : nullptr;
    const auto stored =
        name != nullptr ? sim::registry::value(class_key_path(*class_guid), name) : std::nullopt;
    if (!stored) {
        return fail(ERROR_INVALID_DATA);
    }
    return answer(Property{stored->type, stored->data}, type, buffer, size, required_size);
}

HKEY WINAPI SetupDiOpenClassRegKeyExW(const GUID* class_guid, REGSAM desired, DWORD flags,
                                      PCWSTR machine_name, PVOID reserved) {
    const sim::core::Fail<HKEY> failed(reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    // The class keys live in the registry, which locks itself: no lock of this state is taken.
    if (const auto fault = enter("SetupDiOpenClassRegKeyExW")) {
        return failed(*fault);
    }
    if (flags != DIOCR_INSTALLER && flags != DIOCR_INTERFACE) {
        return failed(ERROR_INVALID_FLAGS);
    }
    if (reserved != nullptr || machine_name != nullptr) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    std::u16string path;
    if (flags == DIOCR_INSTALLER) {
        if (class_guid != nullptr && !known_class(*class_guid)) {
            return failed(ERROR_INVALID_CLASS);
        }
        path = class_guid != nullptr ? class_key_path(*class_guid)
                                     : u"SYSTEM\\CurrentControlSet\\Control\\Class";
    } else {
        if (class_guid == nullptr) {
            return failed(ERROR_INVALID_PARAMETER);
        }
        const std::u16string key = class_key_path(*class_guid);
        path = u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses" + key.substr(key.rfind(u'\\'));
    }
    // The key of a class that the machine knows always exists, even while it holds no value yet.
    DWORD error = ERROR_SUCCESS;
    const HKEY key = sim::registry::open_key_handle(path, desired, true, error);
    if (key == nullptr) {
        return failed(error);
    }
    SetLastError(ERROR_SUCCESS);
    return key;
}
