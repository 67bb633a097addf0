#if !defined(_WIN32)

#include "support/setup_machine.hpp"

#include "sim/hid/hid.hpp"
#include "sim/registry/registry.hpp"
#include "sim/security/security.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace quarrow::test {
namespace {

using sim::setupapi::Device;
using sim::setupapi::DriverPackage;
using sim::setupapi::HidCollection;

void reset_parts() {
    sim::registry::reset();
    sim::security::reset();
    sim::setupapi::reset();
    sim::hid::reset();
}

std::u16string hex4(unsigned value) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text(4, u'0');
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

} // namespace

SetupMachine::SetupMachine() {
    reset_parts();
}

SetupMachine::~SetupMachine() {
    reset_parts();
}

DEVINST SetupMachine::hid_device(DeviceKind kind) {
    const bool mouse = kind == DeviceKind::mouse;
    const std::u16string number = hex4(next_device_++);
    const std::u16string hardware = u"HID\\VID_1209&PID_" + number + (mouse ? u"&MI_01" : u"&MI_00");
    Device device;
    device.instance_id = hardware + u"\\7&2A8D3C1&0&" + number;
    device.class_guid = mouse ? GUID_DEVCLASS_MOUSE : GUID_DEVCLASS_KEYBOARD;
    device.properties[SPDRP_HARDWAREID] = sim::setupapi::multi_string_property(
        {hardware + u"&REV_0100", hardware,
         mouse ? u"HID_DEVICE_SYSTEM_MOUSE" : u"HID_DEVICE_SYSTEM_KEYBOARD",
         u"HID_DEVICE_UP:0001_U:000" + std::u16string(mouse ? u"2" : u"6"), u"HID_DEVICE"});
    device.properties[SPDRP_SERVICE] = sim::setupapi::string_property(mouse ? u"mouhid" : u"kbdhid");
    HidCollection hid;
    hid.usage = mouse ? 2 : 6;
    hid.descriptor_size = mouse ? 620 : 480;
    hid.input_report_length = mouse ? 8 : 9;
    hid.number_input_value_caps = mouse ? 3 : 0;
    device.hid = hid;
    return add(std::move(device));
}

DEVINST SetupMachine::hid_keyboard() {
    return hid_device(DeviceKind::keyboard);
}
DEVINST SetupMachine::hid_mouse() {
    return hid_device(DeviceKind::mouse);
}

DEVINST SetupMachine::ps2_keyboard() {
    Device device;
    device.instance_id = u"ACPI\\PNP0303\\4&1D401FB5&" + hex4(next_device_++);
    device.class_guid = GUID_DEVCLASS_KEYBOARD;
    device.properties[SPDRP_HARDWAREID] =
        sim::setupapi::multi_string_property({u"ACPI\\PNP0303", u"*PNP0303"});
    device.properties[SPDRP_SERVICE] = sim::setupapi::string_property(u"i8042prt");
    return add(std::move(device));
}

DEVINST SetupMachine::add(Device device) {
    return sim::setupapi::add_device(std::move(device));
}

void SetupMachine::set_service(DEVINST devnode, std::u16string_view service) {
    set_property(devnode, SPDRP_SERVICE, sim::setupapi::string_property(service));
}

void SetupMachine::set_property(DEVINST devnode, DWORD property, const sim::setupapi::Property& value) {
    change(devnode, [&](Device& device) { device.properties[property] = value; });
}

void SetupMachine::remove_property(DEVINST devnode, DWORD property) {
    change(devnode, [&](Device& device) { device.properties.erase(property); });
}

void SetupMachine::change_hid(DEVINST devnode, const std::function<void(HidCollection&)>& change_collection) {
    change(devnode, [&](Device& device) {
        ASSERT_TRUE(device.hid.has_value());
        change_collection(*device.hid);
    });
}

void SetupMachine::change(DEVINST devnode, const std::function<void(Device&)>& change_device) {
    ASSERT_TRUE(sim::setupapi::update_device(devnode, change_device)) << "no devnode " << devnode;
}

Device SetupMachine::device(DEVINST devnode) const {
    const auto found = sim::setupapi::device(devnode);
    EXPECT_TRUE(found.has_value()) << "no devnode " << devnode;
    return found.value_or(Device{});
}

std::u16string SetupMachine::service(DEVINST devnode) const {
    const Device found = device(devnode);
    const auto it = found.properties.find(SPDRP_SERVICE);
    if (it == found.properties.end() || it->second.data.size() < 2) {
        return {};
    }
    std::u16string text(it->second.data.size() / 2, u'\0');
    std::memcpy(text.data(), it->second.data.data(), text.size() * 2);
    // The value ends at its first NUL.
    text.erase(std::find(text.begin(), text.end(), u'\0'), text.end());
    return text;
}

std::u16string SetupMachine::instance_id(DEVINST devnode) const {
    return device(devnode).instance_id;
}

DriverPackage SetupMachine::mapper(DeviceKind kind, DWORDLONG version, FILETIME date) {
    const bool mouse = kind == DeviceKind::mouse;
    DriverPackage package;
    package.class_guid = mouse ? GUID_DEVCLASS_MOUSE : GUID_DEVCLASS_KEYBOARD;
    package.provider = u"QuarrowKeyboardMouse Project";
    package.description =
        mouse ? u"QuarrowKeyboardMouse HID Mouse Mapper" : u"QuarrowKeyboardMouse HID Keyboard Mapper";
    package.manufacturer = u"QuarrowKeyboardMouse";
    package.version = version;
    package.date = date;
    return package;
}

DriverPackage SetupMachine::add_mapper(DeviceKind kind, DWORDLONG version, FILETIME date) {
    DriverPackage package = mapper(kind, version, date);
    add_package(package);
    return package;
}

void SetupMachine::add_package(const DriverPackage& package) {
    sim::setupapi::add_driver_package(package);
}

OpenedDevice::OpenedDevice(const std::u16string& instance_id)
    : set(SetupDiCreateDeviceInfoList(nullptr, nullptr)) {
    data.cbSize = sizeof(data);
    EXPECT_TRUE(set.valid());
    EXPECT_TRUE(SetupDiOpenDeviceInfoW(set.get(), instance_id.c_str(), nullptr, 0, &data) != FALSE)
        << "cannot open the device, error " << GetLastError();
}

void SetupMachine::restart_windows() {
    sim::registry::restart();
    sim::setupapi::restart();
}

bool restart_mark_exists() {
    return sim::registry::key_exists(u"SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart");
}

std::optional<DWORD> restart_mark_value() {
    const auto value =
        sim::registry::value(u"SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart", u"Required");
    if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) {
        return std::nullopt;
    }
    DWORD number = 0;
    std::memcpy(&number, value->data.data(), sizeof(number));
    return number;
}

void expect_nothing_open() {
    EXPECT_EQ(sim::setupapi::open_set_count(), 0U) << "device information sets left open";
    EXPECT_EQ(sim::setupapi::open_driver_list_count(), 0U) << "driver lists left built";
    EXPECT_EQ(sim::registry::open_key_count(), 0U) << "registry keys left open";
    EXPECT_EQ(sim::security::open_sid_count(), 0U) << "security identifiers left allocated";
    EXPECT_EQ(sim::hid::open_preparsed_count(), 0U) << "preparsed data left allocated";
}

setup::DeviceSetupReport pass_leaving_nothing_open() {
    setup::DeviceSetupReport report;
    {
        const HandleLeakCheck handles;
        report = setup::initialize_all_devices();
    }
    expect_nothing_open();
    return report;
}

} // namespace quarrow::test

#endif
