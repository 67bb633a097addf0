#pragma once
// Control interface of the simulated machine's Plug and Play part: the device tree with its properties,
// HID collections and install state, the driver store, and the device information sets that callers
// hold. Tests build a machine here; SetupAPI, the configuration manager, DiInstallDevice and the HID
// functions serve it to the library.

#include "sim/api/registry.hpp"
#include "sim/api/setupapi.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::setupapi {

// A device property as the registry holds it: its type and raw bytes.
struct Property {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
Property string_property(std::u16string_view text);                       // REG_SZ with its NUL
Property multi_string_property(const std::vector<std::u16string>& texts); // REG_MULTI_SZ
Property raw_property(DWORD type, std::u16string_view units);             // the units as they are

// The top-level HID collection of a keyboard or mouse and its HID interface.
struct HidCollection {
    bool present = true;         // the interface is present (enabled)
    ULONG descriptor_size = 400; // preparsed data size in the collection information
    USHORT usage_page = 1;
    USHORT usage = 6;
    USHORT input_report_length = 9;
    USHORT number_input_value_caps = 0;
    USHORT number_input_button_caps = 1;
    DWORD collection_reply_size = 12; // what IOCTL_HID_GET_COLLECTION_INFORMATION says it returned
    // When set, the interface found for this device belongs to the device with this instance ID.
    std::u16string owner_instance_id;
};

struct Device {
    std::u16string instance_id;
    GUID class_guid{};
    bool present = true;
    std::map<DWORD, Property> properties; // SPDRP_* -> value; absent properties are missing
    ULONG status = DN_DRIVER_LOADED | DN_STARTED;
    ULONG problem = 0;
    std::optional<HidCollection> hid;
    DEVINST devnode = 0; // given by add_device
};

// A driver package in the driver store, offered to every device of its class (and, when `hardware_id`
// is set, only to devices that have that hardware ID).
struct DriverPackage {
    GUID class_guid{};
    std::u16string hardware_id;
    std::u16string provider;
    std::u16string description;
    std::u16string manufacturer;
    DWORDLONG version = 0;
    FILETIME date{};
    std::u16string service = u"QuarrowKeyboardMouse"; // the device's service once installed
    bool need_reboot = false;                         // DiInstallDevice answers that a reboot is needed
    bool need_restart = false;                        // the device's install parameters get DI_NEEDRESTART
    DWORD install_flags = 0; // further flags that the installation leaves in the device's install parameters
    DWORD install_error = 0; // DiInstallDevice fails with this code
};

// A driver version as DriverVer writes it: a.b.c.d, 16 bits each.
constexpr DWORDLONG driver_version(WORD a, WORD b, WORD c, WORD d) {
    return (DWORDLONG{a} << 48) | (DWORDLONG{b} << 32) | (DWORDLONG{c} << 16) | DWORDLONG{d};
}
// Midnight (UTC) of a date, as a FILETIME.
FILETIME driver_date(int year, unsigned month, unsigned day);

// An empty device tree and driver store, no hooks; sets that callers still hold stay valid but empty of
// any device that is gone.
void reset();

// Windows restarts: devices that waited for the restart are started with their new driver.
void restart();

// Appends a device to the tree and answers its devnode (1, 2, 3, ... in a fresh process).
DEVINST add_device(Device device);
std::optional<Device> device(DEVINST devnode);
// Every device of the tree, in the order added.
std::vector<Device> devices();
// Changes a device in place; false when there is no such devnode.
bool update_device(DEVINST devnode, const std::function<void(Device&)>& change);

void add_driver_package(DriverPackage package);

// Every successful DiInstallDevice, oldest first.
struct Installation {
    DEVINST devnode = 0;
    DriverPackage package;
    DWORD flags = 0;         // DiInstallDevice's flags
    DWORD install_flags = 0; // the device's install parameters at the installation
};
std::vector<Installation> installations();

// Device information sets and built driver lists that callers have not destroyed.
std::size_t open_set_count();
std::size_t open_driver_list_count();

// Runs `action` when the n-th call of `function` from now starts, before the call does anything else
// (before its fault check), so that a test can change the machine at an exact point of a caller's work.
void on_call(const std::string& function, std::function<void()> action, unsigned nth = 1);

// The class's installer key below HKEY_LOCAL_MACHINE, where its UpperFilters and LowerFilters live.
std::u16string class_key_path(const GUID& class_guid);
// Stores a class filter value (SPCRP_UPPERFILTERS or SPCRP_LOWERFILTERS) in the class's installer key.
void set_class_filters(const GUID& class_guid, DWORD property, const Property& value);

// The HID interface path of a device: \\?\ and its instance ID with '#' for '\', then the interface class.
std::u16string hid_interface_path(std::u16string_view instance_id);

} // namespace sim::setupapi
