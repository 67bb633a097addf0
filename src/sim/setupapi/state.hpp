#pragma once
// The state behind the simulated machine's Plug and Play part, shared by its SetupAPI, configuration
// manager, installation and HID functions. Everything is guarded by State::mutex.

#include "sim/api/kernel.hpp"
#include "sim/setupapi/machine.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace sim::setupapi::detail {

// One device of a device information set, with its install parameters and its driver list.
struct Element {
    DEVINST devnode = 0;
    DWORD install_flags = 0;
    DWORD install_flags_ex = 0;
    bool driver_list_built = false;
    std::vector<DriverPackage> drivers;
};

// One device interface of a set: its path and the element of the device it belongs to.
struct InterfaceEntry {
    GUID interface_class{};
    std::size_t element = 0;
    std::u16string path;
};

struct DeviceSet {
    std::optional<GUID> class_guid;
    std::vector<Element> elements;
    std::vector<InterfaceEntry> interfaces;
};

struct Hook {
    std::string function;
    unsigned countdown = 1;
    std::function<void()> action;
};

struct State {
    std::mutex mutex;
    std::vector<Device> devices;
    DEVINST next_devnode = 1;
    std::vector<DriverPackage> store;
    std::vector<Installation> installations;
    std::map<std::uintptr_t, DeviceSet> sets;
    std::uintptr_t next_set = 0x7000;
    std::vector<Hook> hooks;
};

State& state();

// Runs the hooks due at this call of `function`, then asks whether a fault is injected into it.
std::optional<DWORD> enter(std::string_view function);

bool same_text(std::u16string_view a, std::u16string_view b);

Device* find_device(State& s, DEVINST devnode);
Device* find_device(State& s, std::u16string_view instance_id);
DeviceSet* find_set(State& s, HDEVINFO set);
// The element that `data` describes (size 32, an element of this set, its devnode), or null.
Element* find_element(DeviceSet& set, const SP_DEVINFO_DATA* data);
// The element of the device in the set, added when missing; answers its index.
std::size_t add_element(DeviceSet& set, DEVINST devnode);
void describe(const DeviceSet& set, std::size_t index, const Device& device, SP_DEVINFO_DATA& data);

// Sets the thread's last error and answers FALSE.
BOOL fail(DWORD code);

} // namespace sim::setupapi::detail
