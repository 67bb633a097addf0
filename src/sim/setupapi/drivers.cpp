// Install parameters, compatible-driver lists and driver installation (DiInstallDevice).

#include "sim/setupapi/state.hpp"

#include "sim/security/security.hpp"

#include <algorithm>
#include <cstring>

using namespace sim::setupapi;
using namespace sim::setupapi::detail;

namespace {

void copy_text(WCHAR (&field)[LINE_LEN], const std::u16string& text) {
    const std::size_t length = std::min<std::size_t>(text.size(), LINE_LEN - 1);
    std::memcpy(field, text.data(), length * sizeof(WCHAR));
    field[length] = u'\0';
}

bool offered_to(const DriverPackage& package, const Device& device) {
    if (!(package.class_guid == device.class_guid)) {
        return false;
    }
    if (package.hardware_id.empty()) {
        return true;
    }
    const auto ids = device.properties.find(SPDRP_HARDWAREID);
    if (ids == device.properties.end()) {
        return false;
    }
    // The hardware IDs as the multi-string holds them.
    const auto* units = reinterpret_cast<const char16_t*>(ids->second.data.data());
    const std::size_t count = ids->second.data.size() / sizeof(char16_t);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        if (i == count || units[i] == u'\0') {
            if (i > start && same_text(std::u16string_view(units + start, i - start), package.hardware_id)) {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

} // namespace

BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                           PSP_DEVINSTALL_PARAMS_W params) {
    return with_element("SetupDiGetDeviceInstallParamsW", set, device, [&](State&, const Element& element) {
        if (params == nullptr || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        std::memset(reinterpret_cast<BYTE*>(params) + sizeof(DWORD), 0,
                    sizeof(SP_DEVINSTALL_PARAMS_W) - sizeof(DWORD));
        params->Flags = element.install_flags;
        params->FlagsEx = element.install_flags_ex;
        return TRUE;
    });
}

BOOL WINAPI SetupDiSetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                           PSP_DEVINSTALL_PARAMS_W params) {
    return with_element("SetupDiSetDeviceInstallParamsW", set, device, [&](State&, Element& element) {
        if (params == nullptr || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        element.install_flags = params->Flags;
        element.install_flags_ex = params->FlagsEx;
        return TRUE;
    });
}

BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD driver_type) {
    // The driver type is checked under the lock, before the set and element are looked up.
    return with_state("SetupDiBuildDriverInfoList", [&](State& s) {
        if (driver_type != SPDIT_COMPATDRIVER) {
            // Class driver lists of a whole set are not kept by this machine.
            return fail(ERROR_INVALID_PARAMETER);
        }
        return at_element(s, set, device, [&](Element& element) {
            if (element.driver_list_built) {
                return TRUE;
            }
            const Device* node = find_device(s, element.devnode);
            if (node == nullptr) {
                return fail(ERROR_NO_SUCH_DEVINST);
            }
            for (const DriverPackage& package : s.store) {
                if (offered_to(package, *node)) {
                    element.drivers.push_back(package);
                }
            }
            element.driver_list_built = true;
            return TRUE;
        });
    });
}

BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD driver_type, DWORD index,
                                   PSP_DRVINFO_DATA_W driver) {
    return with_element("SetupDiEnumDriverInfoW", set, device, [&](State&, const Element& element) {
        if (driver_type != SPDIT_COMPATDRIVER) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (driver == nullptr || (driver->cbSize != sizeof(SP_DRVINFO_DATA_V2_W) &&
                                  driver->cbSize != sizeof(SP_DRVINFO_DATA_V1_W))) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        if (!element.driver_list_built || index >= element.drivers.size()) {
            return fail(ERROR_NO_MORE_ITEMS);
        }
        const DriverPackage& package = element.drivers[index];
        driver->DriverType = SPDIT_COMPATDRIVER;
        driver->Reserved = index + 1;
        copy_text(driver->Description, package.description);
        copy_text(driver->MfgName, package.manufacturer);
        copy_text(driver->ProviderName, package.provider);
        if (driver->cbSize == sizeof(SP_DRVINFO_DATA_V2_W)) {
            driver->DriverDate = package.date;
            driver->DriverVersion = package.version;
        }
        return TRUE;
    });
}

BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD driver_type) {
    return with_element("SetupDiDestroyDriverInfoList", set, device, [&](State&, Element& element) {
        if (driver_type != SPDIT_COMPATDRIVER && driver_type != SPDIT_CLASSDRIVER) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (driver_type == SPDIT_COMPATDRIVER) {
            element.drivers.clear();
            element.driver_list_built = false;
        }
        return TRUE;
    });
}

BOOL WINAPI DiInstallDevice(HWND, HDEVINFO set, PSP_DEVINFO_DATA device, PSP_DRVINFO_DATA driver, DWORD flags,
                            PBOOL need_reboot) {
    // The flags and the caller's rights are checked between the fault and the lock.
    if (const auto fault = enter("DiInstallDevice")) {
        return fail(*fault);
    }
    if ((flags & ~DIIDFLAG_BITS) != 0) {
        return fail(ERROR_INVALID_FLAGS);
    }
    if (!sim::security::administrator()) {
        return fail(ERROR_ACCESS_DENIED);
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    return at_element(s, set, device, [&](Element& element) {
        if (driver == nullptr) {
            // This machine installs only a driver that the caller chose from the device's list.
            return fail(ERROR_NO_DRIVER_SELECTED);
        }
        if (driver->cbSize != sizeof(SP_DRVINFO_DATA_V2_W) &&
            driver->cbSize != sizeof(SP_DRVINFO_DATA_V1_W)) {
            return fail(ERROR_INVALID_USER_BUFFER);
        }
        if (!element.driver_list_built || driver->Reserved == 0 ||
            driver->Reserved > element.drivers.size()) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        const DriverPackage package = element.drivers[driver->Reserved - 1];
        Device* node = find_device(s, element.devnode);
        if (node == nullptr || !node->present) {
            return fail(ERROR_NO_SUCH_DEVINST);
        }
        if (package.install_error != 0) {
            return fail(package.install_error);
        }
        node->properties[SPDRP_SERVICE] = string_property(package.service);
        const bool restart = package.need_reboot || package.need_restart;
        node->status = restart ? (DN_DRIVER_LOADED | DN_HAS_PROBLEM) : (DN_DRIVER_LOADED | DN_STARTED);
        node->problem = restart ? CM_PROB_NEED_RESTART : 0;
        if (package.need_restart) {
            element.install_flags |= DI_NEEDRESTART;
        }
        element.install_flags |= package.install_flags;
        if (need_reboot != nullptr) {
            *need_reboot = package.need_reboot ? TRUE : FALSE;
        }
        s.installations.push_back(Installation{node->devnode, package, flags, element.install_flags});
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}
