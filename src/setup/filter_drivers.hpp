#pragma once
// Filter drivers named for a device and for its setup class, and the refusal of a device stack that
// another product of the driver family filters.

#include "errors/result.hpp"
#include "platform/win32.hpp"
#include "setup/report.hpp"

#include <cstddef>
#include <vector>

namespace quarrow::setup {

// "Quarrow" or "QuarrowGamepadController", in any letter case; the own "QuarrowKeyboardMouse" and every
// other name are not foreign.
Result<bool> is_foreign_product_name(wide_view name);

// The texts of a multi-string: each text up to its NUL; the first empty text (or the end of the units)
// ends the list and nothing after it is read.
std::vector<wide_string> split_multi_string(const WCHAR* units, std::size_t count);

// SPDRP_UPPERFILTERS or SPDRP_LOWERFILTERS of a device. Lenient: an absent property is an empty list and
// the data need not be terminated. Fails with "Read HID property" or "Expected multi-string HID property".
Result<std::vector<wide_string>> read_device_filters(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property);

using ClassPropertyReader = decltype(&::SetupDiGetClassRegistryPropertyW);
using ClassFilterPresence = Result<bool> (*)(const GUID& class_guid, DWORD property);

// SPCRP_UPPERFILTERS or SPCRP_LOWERFILTERS of a setup class. Strict: size, type, termination and
// trailing data are validated; every refusal is a Windows failure with its own message.
Result<std::vector<wide_string>> read_class_filters(const GUID& class_guid, DWORD property,
                                                    ClassPropertyReader reader,
                                                    ClassFilterPresence value_absent);

// Whether the class installer key lacks the filter value (UpperFilters for property 17, else LowerFilters).
Result<bool> class_filter_value_absent(const GUID& class_guid, DWORD property);

// Reads the device's upper and lower filters, then its class's, and refuses the device (counted as
// skipped, failure 32, a note with `instance_id`) at the first foreign name: true when refused. Fails
// when a filter list cannot be read.
Result<bool> check_stack_ownership(HDEVINFO set, SP_DEVINFO_DATA& device, DeviceSetupReport& report,
                                   const wide_string& instance_id);

} // namespace quarrow::setup
