#include "sim/setupapi/state.hpp"

#include "sim/core/faults.hpp"
#include "sim/core/immortal.hpp"
#include "sim/hid/hid.hpp"
#include "sim/registry/registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::setupapi {
namespace detail {

State& state() {
    static core::Immortal<State> instance;
    // The HID interfaces of this machine's devices open through CreateFileW.
    static const bool provider_registered = (hid::register_provider(), true);
    (void)provider_registered;
    return instance.get();
}

std::optional<DWORD> enter(std::string_view function) {
    std::vector<std::function<void()>> due;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        for (auto it = s.hooks.begin(); it != s.hooks.end();) {
            if (it->function == function && --it->countdown == 0) {
                due.push_back(std::move(it->action));
                it = s.hooks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& action : due) {
        action();
    }
    return faults::take(function);
}

bool same_text(std::u16string_view a, std::u16string_view b) {
    const auto fold = [](char16_t c) {
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

Device* find_device(State& s, DEVINST devnode) {
    const auto it = std::find_if(s.devices.begin(), s.devices.end(),
                                 [&](const Device& device) { return device.devnode == devnode; });
    return it == s.devices.end() ? nullptr : &*it;
}

Device* find_device(State& s, std::u16string_view instance_id) {
    const auto it = std::find_if(s.devices.begin(), s.devices.end(), [&](const Device& device) {
        return same_text(device.instance_id, instance_id);
    });
    return it == s.devices.end() ? nullptr : &*it;
}

DeviceSet* find_set(State& s, HDEVINFO set) {
    const auto it = s.sets.find(reinterpret_cast<std::uintptr_t>(set));
    return it == s.sets.end() ? nullptr : &it->second;
}

Element* find_element(DeviceSet& set, const SP_DEVINFO_DATA* data) {
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved == 0 ||
        data->Reserved > set.elements.size()) {
        return nullptr;
    }
    Element& element = set.elements[data->Reserved - 1];
    return element.devnode == data->DevInst ? &element : nullptr;
}

std::size_t add_element(DeviceSet& set, DEVINST devnode) {
    const auto it = std::find_if(set.elements.begin(), set.elements.end(),
                                 [&](const Element& element) { return element.devnode == devnode; });
    if (it != set.elements.end()) {
        return static_cast<std::size_t>(it - set.elements.begin());
    }
    set.elements.push_back(Element{devnode, 0, 0, false, {}});
    return set.elements.size() - 1;
}

void describe(const DeviceSet&, std::size_t index, const Device& device, SP_DEVINFO_DATA& data) {
    data.ClassGuid = device.class_guid;
    data.DevInst = device.devnode;
    data.Reserved = index + 1;
}

} // namespace detail

using namespace detail;

namespace {

std::vector<BYTE> bytes_of(std::u16string_view units) {
    std::vector<BYTE> data(units.size() * sizeof(char16_t));
    if (!data.empty()) {
        std::memcpy(data.data(), units.data(), data.size());
    }
    return data;
}

} // namespace

Property string_property(std::u16string_view text) {
    std::u16string units(text);
    units.push_back(u'\0');
    return Property{REG_SZ, bytes_of(units)};
}

Property multi_string_property(const std::vector<std::u16string>& texts) {
    std::u16string units;
    for (const auto& text : texts) {
        units += text;
        units.push_back(u'\0');
    }
    units.push_back(u'\0');
    return Property{REG_MULTI_SZ, bytes_of(units)};
}

Property raw_property(DWORD type, std::u16string_view units) {
    return Property{type, bytes_of(units)};
}

FILETIME driver_date(int year, unsigned month, unsigned day) {
    // Days from 1601-01-01 to the date (proleptic Gregorian calendar), then 100 ns units.
    const auto days_from_civil = [](long long y, unsigned m, unsigned d) {
        y -= m <= 2 ? 1 : 0;
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const auto yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<long long>(doe);
    };
    const long long days = days_from_civil(year, month, day) - days_from_civil(1601, 1, 1);
    const auto ticks = static_cast<unsigned long long>(days) * 864000000000ULL;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32)};
}

void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.devices.clear();
    s.store.clear();
    s.installations.clear();
    s.hooks.clear();
    for (auto& [handle, set] : s.sets) {
        set.interfaces.clear();
    }
}

void restart() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (Device& device : s.devices) {
        if (device.problem == CM_PROB_NEED_RESTART) {
            device.problem = 0;
            device.status = DN_DRIVER_LOADED | DN_STARTED;
        }
    }
}

DEVINST add_device(Device device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    device.devnode = s.next_devnode++;
    s.devices.push_back(std::move(device));
    return s.devices.back().devnode;
}

std::optional<Device> device(DEVINST devnode) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Device* found = find_device(s, devnode);
    return found != nullptr ? std::optional<Device>(*found) : std::nullopt;
}

std::vector<Device> devices() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.devices;
}

bool update_device(DEVINST devnode, const std::function<void(Device&)>& change) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Device* found = find_device(s, devnode);
    if (found == nullptr) {
        return false;
    }
    change(*found);
    found->devnode = devnode;
    return true;
}

void add_driver_package(DriverPackage package) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.store.push_back(std::move(package));
}

std::vector<Installation> installations() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.installations;
}

std::size_t open_set_count() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.sets.size();
}

std::size_t open_driver_list_count() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::size_t count = 0;
    for (const auto& [handle, set] : s.sets) {
        count += static_cast<std::size_t>(std::count_if(
            set.elements.begin(), set.elements.end(), [](const Element& e) { return e.driver_list_built; }));
    }
    return count;
}

void on_call(const std::string& function, std::function<void()> action, unsigned nth) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.hooks.push_back(Hook{function, nth == 0 ? 1 : nth, std::move(action)});
}

std::u16string class_key_path(const GUID& class_guid) {
    char text[64];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", class_guid.Data1,
                  class_guid.Data2, class_guid.Data3, class_guid.Data4[0], class_guid.Data4[1],
                  class_guid.Data4[2], class_guid.Data4[3], class_guid.Data4[4], class_guid.Data4[5],
                  class_guid.Data4[6], class_guid.Data4[7]);
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
    for (const char* c = text; *c != '\0'; ++c) {
        path.push_back(static_cast<char16_t>(*c));
    }
    return path;
}

void set_class_filters(const GUID& class_guid, DWORD property, const Property& value) {
    registry::set_value(class_key_path(class_guid),
                        property == SPCRP_UPPERFILTERS ? u"UpperFilters" : u"LowerFilters", value.type,
                        value.data);
}

std::u16string hid_interface_path(std::u16string_view instance_id) {
    std::u16string path = u"\\\\?\\";
    for (char16_t c : instance_id) {
        if (c == u'\\') {
            c = u'#';
        } else if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        path.push_back(c);
    }
    return path + u"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

} // namespace sim::setupapi
