// Control actions of the machine's Plug and Play part and what the device setup reads and writes
// around it: keyboards and mice with their properties and HID collections, class filters, the driver
// store, the pending-restart mark and Windows restarts, and the read-back of what a setup pass did.

#include "control_call/actions.hpp"
#include "sim/registry/registry.hpp"
#include "sim/setupapi/machine.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace control_call {
namespace {

using setupapi::Device;
using setupapi::DriverPackage;
using setupapi::HidCollection;
using setupapi::Property;

constexpr std::u16string_view restart_mark_key = u"SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart";
constexpr std::u16string_view restart_mark_value = u"Required";

Result<std::uint16_t> read_u16(const nlohmann::json& request, const char* key, std::uint16_t fallback) {
    Result<std::uint32_t> value = read_u32(request, key, fallback);
    if (value.failed()) {
        return std::move(value.failure());
    }
    if (value.value() > 0xFFFF) {
        return invalid_parameter(std::string("Member out of range: ") + key);
    }
    return static_cast<std::uint16_t>(value.value());
}

// Whether "class" names the mouse class rather than the keyboard class.
Result<bool> is_mouse_class(const nlohmann::json& request) {
    Result<std::string> name = read_string(request, "class");
    if (name.failed()) {
        return std::move(name.failure());
    }
    if (name.value() != "keyboard" && name.value() != "mouse") {
        return invalid_parameter("Member class must be \"keyboard\" or \"mouse\"");
    }
    return name.value() == "mouse";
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

Result<std::u16string> read_wide(const nlohmann::json& request, const char* key) {
    Result<std::string> text = read_string(request, key);
    if (text.failed()) {
        return std::move(text.failure());
    }
    return utf8_to_utf16(text.value());
}

Result<std::u16string> read_wide(const nlohmann::json& request, const char* key,
                                 std::u16string_view fallback) {
    if (!request.contains(key)) {
        return std::u16string(fallback);
    }
    return read_wide(request, key);
}

Result<Property> read_multi_string(const nlohmann::json& request, const char* key) {
    Result<std::vector<std::string>> list = read_string_list(request, key);
    if (list.failed()) {
        return std::move(list.failure());
    }
    std::vector<std::u16string> texts;
    for (const std::string& text : list.value()) {
        if (text.empty() || text.find('\0') != std::string::npos) {
            return invalid_parameter(std::string("The texts of member ") + key +
                                     " must be non-empty, without NUL");
        }
        texts.push_back(utf8_to_utf16(text));
    }
    return setupapi::multi_string_property(texts);
}

// {"property": N, "type": N, "data": [bytes]}: a property stored exactly as given, for values that no
// proper device would have.
Result<void> read_raw_properties(const nlohmann::json& request, Device& device) {
    const auto it = request.find("raw_properties");
    if (it == request.end()) {
        return {};
    }
    if (!it->is_array()) {
        return invalid_parameter("Expected array member raw_properties");
    }
    for (const nlohmann::json& entry : *it) {
        if (!entry.is_object()) {
            return invalid_parameter("Expected objects in member raw_properties");
        }
        if (Result<void> known = check_members(entry, {"property", "type", "data"}, "raw_properties");
            known.failed()) {
            return known;
        }
        Result<std::uint32_t> property = read_u32(entry, "property");
        if (property.failed()) {
            return std::move(property.failure());
        }
        if (property.value() >= SPDRP_MAXIMUM_PROPERTY) {
            return invalid_parameter("Member property must be an SPDRP_ code below 0x25");
        }
        Result<std::uint32_t> type = read_u32(entry, "type");
        if (type.failed()) {
            return std::move(type.failure());
        }
        Property value;
        value.type = type.value();
        const auto data = entry.find("data");
        if (data == entry.end() || !data->is_array()) {
            return invalid_parameter("Expected array of bytes member data");
        }
        for (const nlohmann::json& byte : *data) {
            if (!byte.is_number_unsigned() ||
                *byte.get_ptr<const nlohmann::json::number_unsigned_t*>() > 0xFF) {
                return invalid_parameter("Expected array of bytes member data");
            }
            value.data.push_back(
                static_cast<BYTE>(*byte.get_ptr<const nlohmann::json::number_unsigned_t*>()));
        }
        device.properties[property.value()] = std::move(value);
    }
    return {};
}

// The top-level collection of a keyboard or mouse that fits the mapper's profile, changed by the
// members given.
Result<HidCollection> read_hid(const nlohmann::json& value, bool mouse) {
    if (!value.is_object()) {
        return invalid_parameter("Expected object member hid");
    }
    if (Result<void> known = check_members(value,
                                           {"present", "descriptor_size", "usage_page", "usage",
                                            "input_report_length", "input_value_caps", "input_button_caps",
                                            "collection_reply_size", "owner_instance_id"},
                                           "hid");
        known.failed()) {
        return std::move(known.failure());
    }
    HidCollection hid;
    Result<bool> present = read_bool(value, "present", true);
    if (present.failed()) {
        return std::move(present.failure());
    }
    hid.present = present.value();
    Result<std::uint32_t> descriptor_size = read_u32(value, "descriptor_size", mouse ? 620 : 480);
    if (descriptor_size.failed()) {
        return std::move(descriptor_size.failure());
    }
    hid.descriptor_size = descriptor_size.value();
    // The 16-bit members, in the order they are read.
    struct Count {
        const char* key;
        USHORT HidCollection::*field;
        USHORT fallback;
    };
    const Count counts[] = {
        {"usage_page", &HidCollection::usage_page, 1},
        {"usage", &HidCollection::usage, static_cast<USHORT>(mouse ? 2 : 6)},
        {"input_report_length", &HidCollection::input_report_length, static_cast<USHORT>(mouse ? 8 : 9)},
        {"input_value_caps", &HidCollection::number_input_value_caps, static_cast<USHORT>(mouse ? 3 : 0)},
        {"input_button_caps", &HidCollection::number_input_button_caps, 1},
    };
    for (const Count& count : counts) {
        Result<std::uint16_t> read = read_u16(value, count.key, count.fallback);
        if (read.failed()) {
            return std::move(read.failure());
        }
        hid.*count.field = read.value();
    }
    Result<std::uint32_t> reply_size = read_u32(value, "collection_reply_size", 12);
    if (reply_size.failed()) {
        return std::move(reply_size.failure());
    }
    hid.collection_reply_size = reply_size.value();
    if (value.contains("owner_instance_id")) {
        Result<std::u16string> owner = read_wide(value, "owner_instance_id");
        if (owner.failed()) {
            return std::move(owner.failure());
        }
        hid.owner_instance_id = std::move(owner.value());
    }
    return hid;
}

Answer add_pnp_device(const nlohmann::json& request) {
    if (Result<void> known = check_members(request,
                                           {"action", "class", "instance_id", "hardware_ids",
                                            "compatible_ids", "service", "upper_filters", "lower_filters",
                                            "present", "status", "problem", "hid", "raw_properties"},
                                           "pnp_device");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<bool> mouse = is_mouse_class(request);
    if (mouse.failed()) {
        return std::move(mouse.failure());
    }
    Device device;
    Result<std::u16string> instance_id = read_wide(request, "instance_id");
    if (instance_id.failed()) {
        return std::move(instance_id.failure());
    }
    device.instance_id = std::move(instance_id.value());
    if (device.instance_id.empty() || device.instance_id.size() > 199 ||
        device.instance_id.find(u'\0') != std::u16string::npos) {
        return invalid_parameter("Member instance_id must hold 1 to 199 characters, without NUL");
    }
    for (const Device& existing : setupapi::devices()) {
        if (same_letters(existing.instance_id, device.instance_id)) {
            return refusal(183, "A device with this instance ID exists"); // ERROR_ALREADY_EXISTS
        }
    }
    device.class_guid = class_guid(mouse.value());
    Result<bool> present = read_bool(request, "present", true);
    if (present.failed()) {
        return std::move(present.failure());
    }
    device.present = present.value();
    Result<std::uint32_t> status = read_u32(request, "status", DN_DRIVER_LOADED | DN_STARTED);
    if (status.failed()) {
        return std::move(status.failure());
    }
    device.status = status.value();
    Result<std::uint32_t> problem = read_u32(request, "problem", 0);
    if (problem.failed()) {
        return std::move(problem.failure());
    }
    device.problem = problem.value();
    const std::pair<const char*, DWORD> lists[] = {{"hardware_ids", SPDRP_HARDWAREID},
                                                   {"compatible_ids", SPDRP_COMPATIBLEIDS},
                                                   {"upper_filters", SPDRP_UPPERFILTERS},
                                                   {"lower_filters", SPDRP_LOWERFILTERS}};
    for (const auto& [key, property] : lists) {
        if (request.contains(key)) {
            Result<Property> texts = read_multi_string(request, key);
            if (texts.failed()) {
                return std::move(texts.failure());
            }
            device.properties[property] = std::move(texts.value());
        }
    }
    if (request.contains("service")) {
        Result<std::u16string> service = read_wide(request, "service");
        if (service.failed()) {
            return std::move(service.failure());
        }
        device.properties[SPDRP_SERVICE] = setupapi::string_property(service.value());
    }
    if (const auto hid = request.find("hid"); hid != request.end()) {
        Result<HidCollection> collection = read_hid(*hid, mouse.value());
        if (collection.failed()) {
            return std::move(collection.failure());
        }
        device.hid = std::move(collection.value());
    }
    if (Result<void> raw = read_raw_properties(request, device); raw.failed()) {
        return std::move(raw.failure());
    }
    return nlohmann::json{{"devnode", setupapi::add_device(std::move(device))}};
}

// {"class", "upper": [names], "lower": [names]}: the class's UpperFilters and LowerFilters values.
Answer set_class_filters(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action", "class", "upper", "lower"}, "class_filters");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<bool> mouse = is_mouse_class(request);
    if (mouse.failed()) {
        return std::move(mouse.failure());
    }
    const GUID& guid = class_guid(mouse.value());
    if (!request.contains("upper") && !request.contains("lower")) {
        return invalid_parameter("Expected member upper or lower");
    }
    // Both are read before either is stored: a refused request changes nothing.
    std::optional<Property> upper;
    std::optional<Property> lower;
    const std::pair<const char*, std::optional<Property>*> filters[] = {{"upper", &upper}, {"lower", &lower}};
    for (const auto& [key, filter] : filters) {
        if (request.contains(key)) {
            Result<Property> texts = read_multi_string(request, key);
            if (texts.failed()) {
                return std::move(texts.failure());
            }
            *filter = std::move(texts.value());
        }
    }
    if (upper) {
        setupapi::set_class_filters(guid, SPCRP_UPPERFILTERS, *upper);
    }
    if (lower) {
        setupapi::set_class_filters(guid, SPCRP_LOWERFILTERS, *lower);
    }
    return nlohmann::json::object();
}

// The decimal number of the ASCII digits of `text`, which are at most 9.
unsigned long decimal(std::string_view text) {
    unsigned long number = 0;
    for (const char digit : text) {
        number = number * 10 + static_cast<unsigned long>(digit - '0');
    }
    return number;
}

// "a.b.c.d", each part 0 to 65535.
Result<DWORDLONG> read_version(const nlohmann::json& request) {
    if (!request.contains("version")) {
        return setupapi::driver_version(1, 0, 0, 0);
    }
    Result<std::string> read = read_string(request, "version");
    if (read.failed()) {
        return std::move(read.failure());
    }
    const std::string_view text = read.value();
    DWORDLONG version = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part == 3 ? text.size() : text.find('.', start);
        if (end == std::string::npos || end == start || end - start > 5 ||
            text.find_first_not_of("0123456789", start) < end) {
            return invalid_parameter("Member version must read a.b.c.d");
        }
        const unsigned long number = decimal(text.substr(start, end - start));
        if (number > 0xFFFF) {
            return invalid_parameter("Member version must read a.b.c.d");
        }
        version = (version << 16) | number;
        start = end + 1;
    }
    return version;
}

// "YYYY-MM-DD".
Result<FILETIME> read_date(const nlohmann::json& request) {
    if (!request.contains("date")) {
        return setupapi::driver_date(2024, 1, 15);
    }
    Result<std::string> read = read_string(request, "date");
    if (read.failed()) {
        return std::move(read.failure());
    }
    const std::string_view text = read.value();
    bool shaped = text.size() == 10;
    for (std::size_t i = 0; shaped && i < text.size(); ++i) {
        shaped = i == 4 || i == 7 ? text[i] == '-' : text[i] >= '0' && text[i] <= '9';
    }
    const int year = shaped ? static_cast<int>(decimal(text.substr(0, 4))) : 0;
    const unsigned month = shaped ? static_cast<unsigned>(decimal(text.substr(5, 2))) : 0;
    const unsigned day = shaped ? static_cast<unsigned>(decimal(text.substr(8, 2))) : 0;
    if (!shaped || year < 1601 || month < 1 || month > 12 || day < 1 || day > 31) {
        return invalid_parameter("Member date must read YYYY-MM-DD");
    }
    return setupapi::driver_date(year, month, day);
}

// A package of the driver store; by default the QuarrowKeyboardMouse mapper of its class.
Answer add_driver_package(const nlohmann::json& request) {
    if (Result<void> known = check_members(request,
                                           {"action", "class", "hardware_id", "provider", "description",
                                            "manufacturer", "version", "date", "service", "need_reboot",
                                            "need_restart", "install_flags", "install_error"},
                                           "driver_package");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<bool> mouse = is_mouse_class(request);
    if (mouse.failed()) {
        return std::move(mouse.failure());
    }
    DriverPackage package;
    package.class_guid = class_guid(mouse.value());
    // The texts before the version and the date, in the order they are read.
    struct Text {
        const char* key;
        std::u16string DriverPackage::*field;
        std::u16string_view fallback;
    };
    const Text texts[] = {
        {"hardware_id", &DriverPackage::hardware_id, u""},
        {"provider", &DriverPackage::provider, u"QuarrowKeyboardMouse Project"},
        {"description", &DriverPackage::description,
         mouse.value() ? u"QuarrowKeyboardMouse HID Mouse Mapper"
                       : u"QuarrowKeyboardMouse HID Keyboard Mapper"},
        {"manufacturer", &DriverPackage::manufacturer, u"QuarrowKeyboardMouse"},
    };
    for (const Text& text : texts) {
        Result<std::u16string> read = read_wide(request, text.key, text.fallback);
        if (read.failed()) {
            return std::move(read.failure());
        }
        package.*text.field = std::move(read.value());
    }
    Result<DWORDLONG> version = read_version(request);
    if (version.failed()) {
        return std::move(version.failure());
    }
    package.version = version.value();
    Result<FILETIME> date = read_date(request);
    if (date.failed()) {
        return std::move(date.failure());
    }
    package.date = date.value();
    Result<std::u16string> service = read_wide(request, "service", u"QuarrowKeyboardMouse");
    if (service.failed()) {
        return std::move(service.failure());
    }
    package.service = std::move(service.value());
    Result<bool> need_reboot = read_bool(request, "need_reboot", false);
    if (need_reboot.failed()) {
        return std::move(need_reboot.failure());
    }
    package.need_reboot = need_reboot.value();
    Result<bool> need_restart = read_bool(request, "need_restart", false);
    if (need_restart.failed()) {
        return std::move(need_restart.failure());
    }
    package.need_restart = need_restart.value();
    Result<std::uint32_t> install_flags = read_u32(request, "install_flags", 0);
    if (install_flags.failed()) {
        return std::move(install_flags.failure());
    }
    package.install_flags = install_flags.value();
    Result<std::uint32_t> install_error = read_u32(request, "install_error", 0);
    if (install_error.failed()) {
        return std::move(install_error.failure());
    }
    package.install_error = install_error.value();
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
        return utf16_to_utf8(std::u16string_view(units).substr(0, units.find(u'\0')));
    }
    nlohmann::json texts = nlohmann::json::array();
    for (std::size_t start = 0; start < units.size() && units[start] != u'\0';) {
        const std::size_t end = std::min(units.find(u'\0', start), units.size());
        texts.push_back(utf16_to_utf8(std::u16string_view(units).substr(start, end - start)));
        start = end + 1;
    }
    return texts;
}

Answer list_pnp_devices(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action"}, "pnp_devices"); known.failed()) {
        return std::move(known.failure());
    }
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

Answer list_installations(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action"}, "installations"); known.failed()) {
        return std::move(known.failure());
    }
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
Answer restart_mark(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action", "present", "value"}, "restart_mark");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<bool> present = read_bool(request, "present", true);
    if (present.failed()) {
        return std::move(present.failure());
    }
    const bool keep = present.value();
    if (!keep && request.contains("value")) {
        return invalid_parameter("Member value needs the mark present");
    }
    if (request.contains("value")) {
        Result<std::uint32_t> value = read_u32(request, "value");
        if (value.failed()) {
            return std::move(value.failure());
        }
        registry::create_key(restart_mark_key, true);
        registry::set_dword(restart_mark_key, restart_mark_value, value.value());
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
Answer restart_windows(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action"}, "restart_windows"); known.failed()) {
        return std::move(known.failure());
    }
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
