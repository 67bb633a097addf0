#include "setup/filter_drivers.hpp"

#include "platform/owners.hpp"
#include "setup/text.hpp"

#include <algorithm>

namespace quarrow::setup {
namespace {

constexpr DWORD smallest_class_filters = 4;
constexpr DWORD largest_class_filters = 65536;

// Whether a list that was read holds a foreign name; fails as the list's reading or a comparison did.
Result<bool> holds_foreign_name(const Result<std::vector<wide_string>>& names) {
    if (names.failed()) {
        return names.failure();
    }
    for (const wide_string& name : names.value()) {
        Result<bool> foreign = is_foreign_product_name(name);
        if (foreign.failed() || foreign.value()) {
            return foreign;
        }
    }
    return false;
}

} // namespace

Result<bool> is_foreign_product_name(wide_view name) {
    Result<bool> family = same_text(name, WIDE("Quarrow"));
    if (family.failed() || family.value()) {
        return family;
    }
    return same_text(name, WIDE("QuarrowGamepadController"));
}

std::vector<wide_string> split_multi_string(const WCHAR* units, std::size_t count) {
    std::vector<wide_string> texts;
    std::size_t position = 0;
    while (position < count && units[position] != 0) {
        std::size_t end = position;
        while (end < count && units[end] != 0) {
            ++end;
        }
        texts.emplace_back(units + position, end - position);
        position = end + 1;
    }
    return texts;
}

Result<std::vector<wide_string>> read_device_filters(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size) == FALSE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_INVALID_DATA) {
            return std::vector<wide_string>();
        }
        if (code != ERROR_INSUFFICIENT_BUFFER) {
            return windows_failure("Read HID property", code);
        }
    }
    // Whole units, then two NUL units, so that unterminated data still ends the list.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 2, 0);
    if (size != 0) {
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                              reinterpret_cast<PBYTE>(buffer.data()), size,
                                              nullptr) == FALSE) {
            return windows_failure("Read HID property", GetLastError());
        }
        if (type != REG_MULTI_SZ) {
            return windows_failure("Expected multi-string HID property", ERROR_INVALID_DATA);
        }
    }
    return split_multi_string(buffer.data(), buffer.size());
}

Result<std::vector<wide_string>> read_class_filters(const GUID& class_guid, DWORD property,
                                                    ClassPropertyReader reader,
                                                    ClassFilterPresence value_absent) {
    if (property != SPCRP_UPPERFILTERS && property != SPCRP_LOWERFILTERS) {
        return windows_failure("Invalid native class filter property", ERROR_INVALID_PARAMETER);
    }
    DWORD type = 0;
    DWORD size = 0;
    if (reader(&class_guid, property, &type, nullptr, 0, &size, nullptr, nullptr) == FALSE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_INVALID_DATA) {
            const Result<bool> absent = value_absent(class_guid, property);
            if (absent.failed()) {
                return absent.failure();
            }
            if (absent.value()) {
                return std::vector<wide_string>();
            }
            return windows_failure("Unreadable existing native class filters", ERROR_INVALID_DATA);
        }
        if (code != ERROR_INSUFFICIENT_BUFFER) {
            return windows_failure("Read native class filters size", code);
        }
    }
    if (size < smallest_class_filters || size > largest_class_filters || size % sizeof(WCHAR) != 0) {
        return windows_failure("Read native class filters size", ERROR_INVALID_DATA);
    }
    std::vector<WCHAR> buffer(size / sizeof(WCHAR), 0);
    DWORD returned = 0;
    if (reader(&class_guid, property, &type, reinterpret_cast<PBYTE>(buffer.data()), size, &returned, nullptr,
               nullptr) == FALSE) {
        return windows_failure("Read native class filters", GetLastError());
    }
    if (type != REG_MULTI_SZ || returned < smallest_class_filters || returned > size ||
        returned % sizeof(WCHAR) != 0) {
        return windows_failure("Invalid native class filter type/size", ERROR_INVALID_DATA);
    }
    const std::size_t units = returned / sizeof(WCHAR);
    if (buffer[units - 1] != 0 || buffer[units - 2] != 0) {
        return windows_failure("Unterminated native class filters", ERROR_INVALID_DATA);
    }
    std::vector<wide_string> names;
    std::size_t position = 0;
    while (position < units && buffer[position] != 0) {
        std::size_t end = position;
        while (end < units && buffer[end] != 0) {
            ++end;
        }
        names.emplace_back(buffer.data() + position, end - position);
        position = end + 1;
    }
    if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(position, units)),
                    buffer.begin() + static_cast<std::ptrdiff_t>(units),
                    [](WCHAR unit) { return unit != 0; })) {
        return windows_failure("Trailing native class filter data", ERROR_INVALID_DATA);
    }
    return names;
}

Result<bool> class_filter_value_absent(const GUID& class_guid, DWORD property) {
    const unique_hkey key(
        SetupDiOpenClassRegKeyExW(&class_guid, KEY_QUERY_VALUE, DIOCR_INSTALLER, nullptr, nullptr));
    if (!key) {
        return windows_failure("Open native setup-class key", GetLastError());
    }
    const WCHAR* name = property == SPCRP_UPPERFILTERS ? WIDE("UpperFilters") : WIDE("LowerFilters");
    DWORD size = 0;
    const auto code = static_cast<DWORD>(RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, &size));
    if (code == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (code == ERROR_SUCCESS) {
        return false;
    }
    return windows_failure("Check missing native class filters", code);
}

Result<bool> check_stack_ownership(HDEVINFO set, SP_DEVINFO_DATA& device, DeviceSetupReport& report,
                                   const wide_string& instance_id) {
    const GUID class_guid = device.ClassGuid;
    // In this order, each list read only when the ones before it hold no foreign name.
    Result<bool> refused = holds_foreign_name(read_device_filters(set, device, SPDRP_UPPERFILTERS));
    if (!refused.failed() && !refused.value()) {
        refused = holds_foreign_name(read_device_filters(set, device, SPDRP_LOWERFILTERS));
    }
    for (const DWORD property : {SPCRP_UPPERFILTERS, SPCRP_LOWERFILTERS}) {
        if (!refused.failed() && !refused.value()) {
            refused = holds_foreign_name(read_class_filters(
                class_guid, property, &::SetupDiGetClassRegistryPropertyW, &class_filter_value_absent));
        }
    }
    if (refused.failed() || !refused.value()) {
        return refused;
    }
    ++report.skipped_count;
    record_failure(report, ERROR_SHARING_VIOLATION);
    report.notes.push_back(DeviceSetupNote{
        instance_id, WIDE("Another Quarrow product filters this stack; uninstall that product first"),
        static_cast<std::int32_t>(ERROR_SHARING_VIOLATION)});
    return true;
}

} // namespace quarrow::setup
