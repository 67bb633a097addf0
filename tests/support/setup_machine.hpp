#pragma once
// Test helpers for device setup on the simulated machine: a machine with keyboards, mice, filters and
// mapper driver packages built in a few lines, and checks that nothing a pass opens is left open.

#if !defined(_WIN32)

#include "platform/owners.hpp"
#include "setup/pass.hpp"
#include "sim/setupapi/machine.hpp"
#include "support/driver_machine.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quarrow::test {

enum class DeviceKind { keyboard, mouse };

// The Plug and Play part, the registry and the security of a fresh machine for the length of a test
// (an administrator caller), with the driver double installed as the machine's driver.
class SetupMachine {
public:
    SetupMachine();
    SetupMachine(const SetupMachine&) = delete;
    SetupMachine& operator=(const SetupMachine&) = delete;
    ~SetupMachine();

    // A present HID keyboard (service "kbdhid") or mouse ("mouhid") whose collection fits the mapper's
    // profile; every call makes a device of its own instance ID.
    DEVINST hid_keyboard();
    DEVINST hid_mouse();
    DEVINST hid_device(DeviceKind kind);
    // A PS/2 keyboard: first hardware ID "ACPI\PNP0303", service "i8042prt", no HID interface.
    DEVINST ps2_keyboard();
    DEVINST add(sim::setupapi::Device device);

    // Changes of one device.
    void set_service(DEVINST devnode, std::u16string_view service);
    void set_property(DEVINST devnode, DWORD property, const sim::setupapi::Property& value);
    void remove_property(DEVINST devnode, DWORD property);
    void change_hid(DEVINST devnode, const std::function<void(sim::setupapi::HidCollection&)>& change);
    void change(DEVINST devnode, const std::function<void(sim::setupapi::Device&)>& change);

    sim::setupapi::Device device(DEVINST devnode) const;
    std::u16string service(DEVINST devnode) const;
    std::u16string instance_id(DEVINST devnode) const;

    // The mapper package of the keyboard or mouse kind from the QuarrowKeyboardMouse Project.
    static sim::setupapi::DriverPackage mapper(DeviceKind kind, DWORDLONG version, FILETIME date);
    // Adds the mapper package of a kind to the driver store (and answers it).
    sim::setupapi::DriverPackage add_mapper(DeviceKind kind,
                                            DWORDLONG version = sim::setupapi::driver_version(1, 0, 0, 0),
                                            FILETIME date = sim::setupapi::driver_date(2024, 1, 15));
    void add_package(const sim::setupapi::DriverPackage& package);

    // Windows restarts: volatile registry keys vanish and devices that waited for the restart start.
    static void restart_windows();

    DriverMachine& driver() { return driver_; }

private:
    DriverMachine driver_;
    unsigned next_device_ = 1;
};

// A device opened into a device information set of its own, as the setup pass opens each device.
struct OpenedDevice {
    explicit OpenedDevice(const std::u16string& instance_id);
    unique_devinfo set;
    SP_DEVINFO_DATA data{};
};

// Whether the volatile pending-restart mark exists, and its value ("Required") when it does.
bool restart_mark_exists();
std::optional<DWORD> restart_mark_value();

// Fails the test when device information sets, driver lists, registry keys, security identifiers or
// preparsed data are still open (kernel handles: HandleLeakCheck).
void expect_nothing_open();

// A whole setup pass over the machine's devices that must leave nothing open.
setup::DeviceSetupReport pass_leaving_nothing_open();

} // namespace quarrow::test

#endif
