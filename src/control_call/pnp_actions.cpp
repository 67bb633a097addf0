// Control actions of the machine's Plug and Play part and what the device setup reads and writes
// around it: keyboards and mice with their properties and HID collections, class filters, the driver
// store, the pending-restart mark and Windows restarts, and the read-back of what a setup pass did.

#include "control_call/actions.hpp"
#include "sim/registry/registry.hpp"
#include "sim/setupapi/machine.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace control_call {
namespace {

using setupapi::Device;
using setupapi::DriverPackage;
using setupapi::HidCollection;
using setupapi::Property;

constexpr std::u16string_view restart_mark_key = u"SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart";
constexpr std::u16string_view restart_mark_value = u"Required";

std::uint16_t read_u16(const nlohmann::json& request, const char* key, std::uint16_t fallback) {
    const std::uint32_t value = read_u32(request, key, fallback);
    if (value > 0xFFFF) {
        throw ControlError(87, std::string("Member out of range: ") + key);
    }
    return static_cast<std::uint16_t>(value);
}

bool is_mouse_class(const nlohmann::json& request) {
    const std::string name = read_string(request, "class");
    if (name != "keyboard" && name != "mouse") {
        throw ControlError(87, "Member class must be \"keyboard\" or \"mouse\"");
    }
    return name == "mouse";
}

const GUID& class_guid(bool mouse) {
    return mouse ? GUID_DEVCLASS_MOUSE : GUID_DEVCLASS_KEYBOARD;
}

const char* class_name(const GUID& guid) {
    if (std::memcmp(&guid, &GUID_DEVCLASS_KEYBOARD, sizeof guid) == 0) {
        return "keyboard";
    }
    return std::memcmp(&guid, &GUID_DEVCLASS_MOUSE, sizeof guid) == 0 ? "mouse" : "other";
}

// Instance IDs are compared without regard to the case of ASCII letters, as the device tree does.
bool same_letters(std::u16string_view a, std::u16string_view b) {
    const auto fold = [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

std::u16string read_wide(const nlohmann::json& request, const char* key) {
    return utf8_to_utf16(read_string(request, key));
}

std::u16string read_wide(const nlohmann::json& request, const char* key, std::u16string_view fallback) {
    return request.contains(key) ? read_wide(request, key) : std::u16string(fallback);
}

Property read_multi_string(const nlohmann::json& request, const char* key) {
    std::vector<std::u16string> texts;
    for (const std::string& text : read_string_list(request, key)) {
        if (text.empty() || text.find('\0') != std::string::npos) {
            throw ControlError(87,
                               std::string("The texts of member ") + key + " must be non-empty, without NUL");
        }
        texts.push_back(utf8_to_utf16(text));
    }
    return setupapi::multi_string_property(texts);
}

// {"property": N, "type": N, "data": [bytes]}: a property stored exactly as given, for values that no
// proper device would have.
void read_raw_properties(const nlohmann::json& request, Device& device) {
    const auto it = request.find("raw_properties");
    if (it == request.end()) {
        return;
    }
    if (!it->is_array()) {
        throw ControlError(87, "Expected array member raw_properties");
    }
    for (const nlohmann::json& entry : *it) {
        if (!entry.is_object()) {
            throw ControlError(87, "Expected objects in member raw_properties");
        }
        check_members(entry, {"property", "type", "data"}, "raw_properties");
        const std::uint32_t property = read_u32(entry, "property");
        if (property >= SPDRP_MAXIMUM_PROPERTY) {
            throw ControlError(87, "Member property must be an SPDRP_ code below 0x25");
        }
        Property value;
        value.type = read_u32(entry, "type");
        const auto data = entry.find("data");
        if (data == entry.end() || !data->is_array()) {
            throw ControlError(87, "Expected array of bytes member data");
        }
        for (const nlohmann::json& byte : *data) {
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 0xFF) {
                throw ControlError(87, "Expected array of bytes member data");
            }
            value.data.push_back(static_cast<BYTE>(byte.get<std::uint64_t>()));
        }
        device.properties[property] = std::move(value);
    }
}

// The top-level collection of a keyboard or mouse that fits the mapper's profile, changed by the
// members given.
HidCollection read_hid(const nlohmann::json& value, bool mouse) {
    if (!value.is_object()) {
        throw ControlError(87, "Expected object member hid");
    }
    check_members(value,
                  {"present", "descriptor_size", "usage_page", "usage", "input_report_length",
                   "input_value_caps", "input_button_caps", "collection_reply_size", "owner_instance_id"},
                  "hid");
    HidCollection hid;
    hid.present = read_bool(value, "present", true);
    hid.descriptor_size = read_u32(value, "descriptor_size", mouse ? 620 : 480);
    hid.usage_page = read_u16(value, "usage_page", 1);
    hid.usage = read_u16(value, "usage", mouse ? 2 : 6);
    hid.input_report_length = read_u16(value, "input_report_length", mouse ? 8 : 9);
    hid.number_input_value_caps = read_u16(value, "input_value_caps", mouse ? 3 : 0);
    hid.number_input_button_caps = read_u16(value, "input_button_caps", 1);
    hid.collection_reply_size = read_u32(value, "collection_reply_size", 12);
    if (value.contains("owner_instance_id")) {
        hid.owner_instance_id = read_wide(value, "owner_instance_id");
    }
    return hid;
}

nlohmann::json add_pnp_device(const nlohmann::json& request) {
    check_members(request,
                  {"action", "class", "instance_id", "hardware_ids", "compatible_ids", "service",
                   "upper_filters", "lower_filters", "present", "status", "problem", "hid", "raw_properties"},
                  "pnp_device");
    const bool mouse = is_mouse_class(request);
    Device device;
    device.instance_id = read_wide(request, "instance_id");
    if (device.instance_id.empty() || device.instance_id.size() > 199 ||
        device.instance_id.find(u'\0') != std::u16string::npos) {
        throw ControlError(87, "Member instance_id must hold 1 to 199 characters, without NUL");
    }
    for (const Device& existing : setupapi::devices()) {
        if (same_letters(existing.instance_id, device.instance_id)) {
            throw ControlError(183, "A device with this instance ID exists");
        }
    }
    device.class_guid = class_guid(mouse);
    device.present = read_bool(request, "present", true);
    device.status = read_u32(request, "status", DN_DRIVER_LOADED | DN_STARTED);
    device.problem = read_u32(request, "problem", 0);
    const std::pair<const char*, DWORD> lists[] = {{"hardware_ids", SPDRP_HARDWAREID},
                                                   {"compatible_ids", SPDRP_COMPATIBLEIDS},
                                                   {"upper_filters", SPDRP_UPPERFILTERS},
                                                   {"lower_filters", SPDRP_LOWERFILTERS}};
    for (const auto& [key, property] : lists) {
        if (request.contains(key)) {
            device.properties[property] = read_multi_string(request, key);
        }
    }
    if (request.contains("service")) {
        device.properties[SPDRP_SERVICE] = setupapi::string_property(read_wide(request, "service"));
    }
    if (request.contains("hid")) {
        device.hid = read_hid(request.at("hid"), mouse);
    }
    read_raw_properties(request, device);
    return nlohmann::json{{"devnode", setupapi::add_device(std::move(device))}};
}

// {"class", "upper": [names], "lower": [names]}: the class's UpperFilters and LowerFilters values.
nlohmann::json set_class_filters(const nlohmann::json& request) {
    check_members(request, {"action", "class", "upper", "lower"}, "class_filters");
    const GUID& guid = class_guid(is_mouse_class(request));
    if (!request.contains("upper") && !request.contains("lower")) {
        throw ControlError(87, "Expected member upper or lower");
    }
    // Both are read before either is stored: a refused request changes nothing.
    std::optional<Property> upper;
    std::optional<Property> lower;
    if (request.contains("upper")) {
        upper = read_multi_string(request, "upper");
    }
    if (request.contains("lower")) {
        lower = read_multi_string(request, "lower");
    }
    if (upper) {
        setupapi::set_class_filters(guid, SPCRP_UPPERFILTERS, *upper);
    }
    if (lower) {
        setupapi::set_class_filters(guid, SPCRP_LOWERFILTERS, *lower);
    }
    return nlohmann::json::object();
}

// "a.b.c.d", each part 0 to 65535.
DWORDLONG read_version(const nlohmann::json& request) {
    if (!request.contains("version")) {
        return setupapi::driver_version(1, 0, 0, 0);
    }
    const std::string text = read_string(request, "version");
    DWORDLONG version = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part == 3 ? text.size() : text.find('.', start);
        if (end == std::string::npos || end == start || end - start > 5 ||
            text.find_first_not_of("0123456789", start) < end) {
            throw ControlError(87, "Member version must read a.b.c.d");
        }
        const unsigned long number = std::stoul(text.substr(start, end - start));
        if (number > 0xFFFF) {
            throw ControlError(87, "Member version must read a.b.c.d");
        }
        version = (version << 16) | number;
        start = end + 1;
    }
    return version;
}

// "YYYY-MM-DD".
FILETIME read_date(const nlohmann::json& request) {
    if (!request.contains("date")) {
        return setupapi::driver_date(2024, 1, 15);
    }
    const std::string text = read_string(request, "date");
    bool shaped = text.size() == 10;
    for (std::size_t i = 0; shaped && i < text.size(); ++i) {
        shaped = i == 4 || i == 7 ? text[i] == '-' : text[i] >= '0' && text[i] <= '9';
    }
    const int year = shaped ? std::stoi(text.substr(0, 4)) : 0;
    const unsigned month = shaped ? static_cast<unsigned>(std::stoi(text.substr(5, 2))) : 0;
    const unsigned day = shaped ? static_cast<unsigned>(std::stoi(text.substr(8, 2))) : 0;
    if (!shaped || year < 1601 || month < 1 || month > 12 || day < 1 || day > 31) {
        throw ControlError(87, "Member date must read YYYY-MM-DD");
    }
    return setupapi::driver_date(year, month, day);
}

// A package of the driver store; by default the QuarrowKeyboardMouse mapper of its class.
nlohmann::json add_driver_package(const nlohmann::json& request) {
    check_members(request,
                  {"action", "class", "hardware_id", "provider", "description", "manufacturer", "version",
                   "date", "service", "need_reboot", "need_restart", "install_flags", "install_error"},
                  "driver_package");
    const bool mouse = is_mouse_class(request);
    DriverPackage package;
    package.class_guid = class_guid(mouse);
    package.hardware_id = read_wide(request, "hardware_id", u"");
    package.provider = read_wide(request, "provider", u"QuarrowKeyboardMouse Project");
    package.description = read_wide(request, "description",
                                    mouse ? u"QuarrowKeyboardMouse HID Mouse Mapper"
                                          : u"QuarrowKeyboardMouse HID Keyboard Mapper");
    package.manufacturer = read_wide(request, "manufacturer", u"QuarrowKeyboardMouse");
    package.version = read_version(request);
    package.date = read_date(request);
    package.service = read_wide(request, "service", u"QuarrowKeyboardMouse");
    package.need_reboot = read_bool(request, "need_reboot", false);
    package.need_restart = read_bool(request, "need_restart", false);
    package.install_flags = read_u32(request, "install_flags", 0);
    package.install_error = read_u32(request, "install_error", 0);
    setupapi::add_driver_package(std::move(package));
    return nlohmann::json::object();
}

// The texts of a REG_SZ or REG_MULTI_SZ property; null when the property is absent, and the raw
// units up to the first NUL for a value of another type.
nlohmann::json texts_of(const Device& device, DWORD property, bool multi) {
    const auto it = device.properties.find(property);
    if (it == device.properties.end()) {
        return nullptr;
    }
    std::u16string units(it->second.data.size() / 2, u'\0');
    std::memcpy(units.data(), it->second.data.data(), units.size() * 2);
    if (!multi) {
        return utf16_to_utf8(std::u16string_view(units.c_str()));
    }
    nlohmann::json texts = nlohmann::json::array();
    for (std::size_t start = 0; start < units.size() && units[start] != u'\0';) {
        const std::size_t end = std::min(units.find(u'\0', start), units.size());
        texts.push_back(utf16_to_utf8(std::u16string_view(units).substr(start, end - start)));
        start = end + 1;
    }
    return texts;
}

nlohmann::json list_pnp_devices(const nlohmann::json& request) {
    check_members(request, {"action"}, "pnp_devices");
    nlohmann::json devices = nlohmann::json::array();
    for (const Device& device : setupapi::devices()) {
        devices.push_back({{"class", class_name(device.class_guid)},
                           {"devnode", device.devnode},
                           {"hardware_ids", texts_of(device, SPDRP_HARDWAREID, true)},
                           {"instance_id", utf16_to_utf8(device.instance_id)},
                           {"lower_filters", texts_of(device, SPDRP_LOWERFILTERS, true)},
                           {"present", device.present},
                           {"problem", device.problem},
                           {"service", texts_of(device, SPDRP_SERVICE, false)},
                           {"status", device.status},
                           {"upper_filters", texts_of(device, SPDRP_UPPERFILTERS, true)}});
    }
    return nlohmann::json{{"devices", std::move(devices)}};
}

nlohmann::json list_installations(const nlohmann::json& request) {
    check_members(request, {"action"}, "installations");
    nlohmann::json installations = nlohmann::json::array();
    for (const setupapi::Installation& installation : setupapi::installations()) {
        const auto device = setupapi::device(installation.devnode);
        installations.push_back({{"description", utf16_to_utf8(installation.package.description)},
                                 {"devnode", installation.devnode},
                                 {"flags", installation.flags},
                                 {"install_flags", installation.install_flags},
                                 {"instance_id", device ? utf16_to_utf8(device->instance_id) : std::string()},
                                 {"provider", utf16_to_utf8(installation.package.provider)}});
    }
    return nlohmann::json{{"installations", std::move(installations)}};
}

// {"value": N} writes the mark (a volatile key, REG_DWORD "Required"); {"present": false} removes it;
// either way, and with neither, answers the mark as it is now.
nlohmann::json restart_mark(const nlohmann::json& request) {
    check_members(request, {"action", "present", "value"}, "restart_mark");
    const bool keep = read_bool(request, "present", true);
    if (!keep && request.contains("value")) {
        throw ControlError(87, "Member value needs the mark present");
    }
    if (request.contains("value")) {
        const std::uint32_t value = read_u32(request, "value");
        registry::create_key(restart_mark_key, true);
        registry::set_dword(restart_mark_key, restart_mark_value, value);
    }
    if (!keep) {
        registry::delete_key(restart_mark_key);
    }
    nlohmann::json answer{{"present", registry::key_exists(restart_mark_key)}, {"value", nullptr}};
    const auto value = registry::value(restart_mark_key, restart_mark_value);
    if (value && value->type == REG_DWORD && value->data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, value->data.data(), sizeof number);
        answer["value"] = number;
    }
    return answer;
}

// Windows restarts: volatile registry keys (the restart mark among them) vanish and devices that
// waited for the restart start with their new driver.
nlohmann::json restart_windows(const nlohmann::json& request) {
    check_members(request, {"action"}, "restart_windows");
    registry::restart();
    setupapi::restart();
    return nlohmann::json::object();
}

} // namespace

void register_pnp_actions() {
    add_action("pnp_device", &add_pnp_device);
    add_action("class_filters", &set_class_filters);
    add_action("driver_package", &add_driver_package);
    add_action("pnp_devices", &list_pnp_devices);
    add_action("installations", &list_installations);
    add_action("restart_mark", &restart_mark);
    add_action("restart_windows", &restart_windows);
}

} // namespace control_call
