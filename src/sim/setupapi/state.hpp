#pragma once
// The state behind the simulated machine's Plug and Play part, shared by its SetupAPI, configuration
// manager, installation and HID functions. Everything is guarded by State::mutex.

#include "sim/api/kernel.hpp"
#include "sim/core/failure.hpp"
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
    // Far from the kernel's handles (from 0x1000) and the registry's (from 0x40000000), so that a handle
    // of another kind is never taken for a set.
    std::uintptr_t next_set = 0x60000000;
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
using core::fail;

// ---- The opening of a simulated function -------------------------------------------------------------
//
// A simulated function first takes the fault injected into it (its failure, in the function's own form),
// then locks the state and, in the variants below, looks up the set (an unknown handle fails with
// ERROR_INVALID_HANDLE) and the element of the set (one that `SP_DEVINFO_DATA` does not describe fails
// with ERROR_INVALID_PARAMETER). Then `body` runs, with the state still locked: it checks its own
// arguments, fails through `fail` with its own codes and answers the function's result. A function that
// checks something before the lock (or takes no lock) writes its opening out itself.

// The fault, then the lock: answers body(state). `Failed` turns a code into the function's failure
// answer; the default `fail` is the last error and FALSE.
template <auto Failed = &fail<BOOL>, typename Body>
auto with_state(std::string_view function, Body&& body) -> decltype(Failed(DWORD{})) {
    if (const auto fault = enter(function)) {
        return Failed(*fault);
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    return body(s);
}

// In the locked state: answers body(set), or fails with ERROR_INVALID_HANDLE.
template <typename Body> BOOL in_set(State& s, HDEVINFO set, Body&& body) {
    DeviceSet* found = find_set(s, set);
    if (found == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    return body(*found);
}

// In the locked state: answers body(element), or fails with ERROR_INVALID_HANDLE (no such set) or
// ERROR_INVALID_PARAMETER (no such element of it).
template <typename Body> BOOL at_element(State& s, HDEVINFO set, const SP_DEVINFO_DATA* device, Body&& body) {
    return in_set(s, set, [&](DeviceSet& found) {
        Element* element = find_element(found, device);
        if (element == nullptr) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        return body(*element);
    });
}

// The fault, the lock, the set: answers body(state, set).
template <typename Body> BOOL with_set(std::string_view function, HDEVINFO set, Body&& body) {
    return with_state(
        function, [&](State& s) { return in_set(s, set, [&](DeviceSet& found) { return body(s, found); }); });
}

// The fault, the lock, the set, the element: answers body(state, element).
template <typename Body>
BOOL with_element(std::string_view function, HDEVINFO set, const SP_DEVINFO_DATA* device, Body&& body) {
    return with_state(function, [&](State& s) {
        return at_element(s, set, device, [&](Element& element) { return body(s, element); });
    });
}

} // namespace sim::setupapi::detail
