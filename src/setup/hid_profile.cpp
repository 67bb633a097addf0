#include "setup/hid_profile.hpp"

#include "platform/close_failure.hpp"
#include "platform/owners.hpp"
#include "setup/text.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace quarrow::setup {
namespace {

constexpr ULONG largest_descriptor = 65536;
constexpr USHORT largest_input_report = 4096;
constexpr USHORT most_input_value_caps = 512;
constexpr DWORD smallest_detail = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
constexpr DWORD largest_detail = 1048576;
constexpr USAGE generic_desktop_page = 0x01;
constexpr USAGE mouse_usage = 0x02;
constexpr USAGE keyboard_usage = 0x06;

// The platform's code for the failure just seen; 13 when the platform set none.
DWORD system_code() noexcept {
    const DWORD code = GetLastError();
    return code != 0 ? code : ERROR_INVALID_DATA;
}

HidProfileReason apply_rules(const HID_COLLECTION_INFORMATION& info, const HIDP_CAPS& caps, bool is_mouse) {
    if (info.DescriptorSize == 0 || info.DescriptorSize > largest_descriptor) {
        return HidProfileReason::descriptor_size;
    }
    if (caps.UsagePage != generic_desktop_page || caps.Usage != (is_mouse ? mouse_usage : keyboard_usage)) {
        return HidProfileReason::usage;
    }
    if (caps.InputReportByteLength == 0 || caps.InputReportByteLength > largest_input_report) {
        return HidProfileReason::input_report_length;
    }
    if (caps.NumberInputValueCaps > most_input_value_caps) {
        return HidProfileReason::input_value_caps;
    }
    return HidProfileReason::accepted;
}

HidProfileResult decided(HidProfileReason reason) {
    HidProfileResult result;
    result.accepted = reason == HidProfileReason::accepted;
    result.reason = static_cast<std::uint32_t>(reason);
    result.message = profile_reason_text(result.reason);
    return result;
}

HidProfileResult failed(DWORD code) {
    HidProfileResult result;
    result.error = code;
    return result;
}

// Reads an instance ID through the table into a zeroed buffer of 200 units.
bool read_id(const HidPlatformOps& ops, HDEVINFO set, SP_DEVINFO_DATA& device, wide_string& id) {
    std::array<WCHAR, instance_id_units> buffer{};
    if (ops.get_device_instance_id(set, &device, buffer.data(), instance_id_units, nullptr) == FALSE) {
        return false;
    }
    buffer.back() = 0;
    id.assign(buffer.data());
    return true;
}

} // namespace

const HidPlatformOps& system_hid_operations() noexcept {
    static const HidPlatformOps operations{
        &::HidD_GetHidGuid,
        &::SetupDiGetDeviceInstanceIdW,
        &::SetupDiGetClassDevsW,
        &::SetupDiDestroyDeviceInfoList,
        &::SetupDiEnumDeviceInterfaces,
        &::SetupDiGetDeviceInterfaceDetailW,
        &::CreateFileW,
        &::CloseHandle,
        &::DeviceIoControl,
        &::HidD_GetPreparsedData,
        &::HidD_FreePreparsedData,
        &::HidP_GetCaps,
    };
    return operations;
}

const WCHAR* profile_reason_text(std::uint32_t reason) noexcept {
    switch (static_cast<HidProfileReason>(reason)) {
    case HidProfileReason::descriptor_size:
        return WIDE("HID preparsed descriptor exceeds the mapper profile");
    case HidProfileReason::usage:
        return WIDE("HID collection usage does not match this mapper");
    case HidProfileReason::input_report_length:
        return WIDE("HID input report length exceeds the mapper profile");
    case HidProfileReason::input_value_caps:
        return WIDE("HID input value capabilities exceed the mapper profile");
    default:
        return WIDE("HID mapper profile accepted");
    }
}

HidProfileResult check_hid_profile(HDEVINFO set, SP_DEVINFO_DATA& device, bool is_mouse,
                                   const HidPlatformOps& ops) {
    // Everything held is released in the reverse order of taking it (preparsed data, device handle,
    // detail buffer, interface set) when the check returns.
    wide_string examined_id;
    if (!read_id(ops, set, device, examined_id)) {
        return failed(system_code());
    }
    GUID hid_guid{};
    ops.get_hid_guid(&hid_guid);

    const auto destroy_set = [&ops](HDEVINFO interfaces) { ops.destroy_device_info_list(interfaces); };
    const unique_released<HDEVINFO, decltype(destroy_set)> interfaces(
        ops.get_class_devs(&hid_guid, examined_id.c_str(), nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
        {destroy_set});
    if (!interfaces.valid()) {
        return failed(system_code());
    }
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof(interface_data);
    if (ops.enum_device_interfaces(interfaces.get(), nullptr, &hid_guid, 0, &interface_data) == FALSE) {
        return failed(system_code());
    }

    DWORD detail_size = 0;
    const BOOL sized =
        ops.get_device_interface_detail(interfaces.get(), &interface_data, nullptr, 0, &detail_size, nullptr);
    if (sized != FALSE || GetLastError() != ERROR_INSUFFICIENT_BUFFER || detail_size < smallest_detail ||
        detail_size > largest_detail) {
        return failed(ERROR_INVALID_DATA);
    }
    // Zeroed 8-byte units, one more than the reported size needs, so that the path is always ended by
    // a NUL inside the buffer, whatever the platform wrote.
    std::vector<std::uint64_t> detail_buffer(detail_size / sizeof(std::uint64_t) + 2, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail_buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA owner{};
    owner.cbSize = sizeof(owner);
    if (ops.get_device_interface_detail(interfaces.get(), &interface_data, detail, detail_size, nullptr,
                                        &owner) == FALSE) {
        return failed(system_code());
    }
    wide_string owner_id;
    if (!read_id(ops, interfaces.get(), owner, owner_id)) {
        return failed(system_code());
    }
    if (owner.DevInst != device.DevInst) {
        return failed(ERROR_RETRY);
    }
    if (const std::optional<bool> same = compare_texts(owner_id, examined_id); !same || !*same) {
        return failed(same ? ERROR_RETRY : system_code());
    }

    // No read or write access: the system's input stack holds keyboards and mice for reading.
    const auto close_file = [&ops](HANDLE file) { note_if_not_closed(ops.close_handle(file)); };
    const unique_released<HANDLE, decltype(close_file)> file(
        ops.create_file(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr),
        {close_file});
    if (!file.valid()) {
        return failed(system_code());
    }
    HID_COLLECTION_INFORMATION info{};
    DWORD returned = 0;
    if (ops.device_io_control(file.get(), IOCTL_HID_GET_COLLECTION_INFORMATION, nullptr, 0, &info,
                              sizeof(info), &returned, nullptr) == FALSE) {
        return failed(system_code());
    }
    if (returned != sizeof(info)) {
        return failed(ERROR_INVALID_DATA);
    }
    if (info.DescriptorSize == 0 || info.DescriptorSize > largest_descriptor) {
        return decided(HidProfileReason::descriptor_size);
    }

    PHIDP_PREPARSED_DATA raw_preparsed = nullptr;
    if (ops.get_preparsed_data(file.get(), &raw_preparsed) == FALSE) {
        return failed(system_code());
    }
    const auto free_preparsed = [&ops](PHIDP_PREPARSED_DATA data) { ops.free_preparsed_data(data); };
    const unique_released<PHIDP_PREPARSED_DATA, decltype(free_preparsed)> preparsed(raw_preparsed,
                                                                                    {free_preparsed});
    HIDP_CAPS caps{};
    if (ops.get_caps(preparsed.get(), &caps) != HIDP_STATUS_SUCCESS) {
        return failed(ERROR_INVALID_DATA);
    }
    wide_string id_again;
    if (!read_id(ops, set, device, id_again)) {
        return failed(system_code());
    }
    if (const std::optional<bool> same = compare_texts(id_again, examined_id); !same || !*same) {
        return failed(same ? ERROR_RETRY : system_code());
    }
    return decided(apply_rules(info, caps, is_mouse));
}

} // namespace quarrow::setup
