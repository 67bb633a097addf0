#pragma once
// Whether a HID keyboard's or mouse's top-level collection fits the mapper's profile: read through a
// table of platform operations, so that every platform answer can be shaped in a test.

#include "platform/win32.hpp"

#include <cstdint>

namespace quarrow::setup {

// The profile rule that decided, in the order the rules are applied.
enum class HidProfileReason : std::uint32_t {
    accepted = 0,
    descriptor_size = 1,     // preparsed data size 0 or above 65,536 bytes
    usage = 2,               // not Generic Desktop Mouse (mouse) or Keyboard (keyboard)
    input_report_length = 3, // 0 or above 4,096 bytes
    input_value_caps = 4,    // more than 512 input value capabilities
};

struct HidProfileResult {
    bool accepted = false;
    std::uint32_t reason = 0; // a HidProfileReason; 0 when accepted or when inspection failed
    std::uint32_t error = 0;  // Windows error code when inspection failed
    const WCHAR* message = WIDE("HID profile could not be inspected; association skipped");
};

// The platform functions the check uses, each with the signature of the system function it stands for.
struct HidPlatformOps {
    decltype(&::HidD_GetHidGuid) get_hid_guid;
    decltype(&::SetupDiGetDeviceInstanceIdW) get_device_instance_id;
    decltype(&::SetupDiGetClassDevsW) get_class_devs;
    decltype(&::SetupDiDestroyDeviceInfoList) destroy_device_info_list;
    decltype(&::SetupDiEnumDeviceInterfaces) enum_device_interfaces;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) get_device_interface_detail;
    decltype(&::CreateFileW) create_file;
    decltype(&::CloseHandle) close_handle;
    decltype(&::DeviceIoControl) device_io_control;
    decltype(&::HidD_GetPreparsedData) get_preparsed_data;
    decltype(&::HidD_FreePreparsedData) free_preparsed_data;
    decltype(&::HidP_GetCaps) get_caps;
};

// The table of the system's own functions.
const HidPlatformOps& system_hid_operations() noexcept;

// The fixed text of a reason; any value other than 1 to 4 gives the accepted text.
const WCHAR* profile_reason_text(std::uint32_t reason) noexcept;

// Opens the device's first present HID interface with no data access, reads its collection information
// and capabilities and applies the profile rules. Platform failures become `error`, never exceptions.
HidProfileResult check_hid_profile(HDEVINFO set, SP_DEVINFO_DATA& device, bool is_mouse,
                                   const HidPlatformOps& ops);

} // namespace quarrow::setup
