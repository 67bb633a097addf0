#include "setup/association.hpp"

#include "platform/owners.hpp"
#include "setup/filter_drivers.hpp"
#include "setup/hid_profile.hpp"
#include "setup/mapper_driver.hpp"
#include "setup/text.hpp"

#include <vector>

namespace quarrow::setup {
namespace {

constexpr wide_view own_service = WIDE("QuarrowKeyboardMouse");
constexpr wide_view mouse_class_driver = WIDE("mouhid");
constexpr wide_view keyboard_class_driver = WIDE("kbdhid");
constexpr DWORD restart_flags = DI_NEEDRESTART | DI_NEEDREBOOT;

void add_note(DeviceSetupReport& report, const wide_string& instance_id, const WCHAR* message, DWORD code) {
    report.notes.push_back(DeviceSetupNote{instance_id, message, static_cast<std::int32_t>(code)});
}

// Adds DI_QUIETINSTALL to the device's install parameters and builds its compatible-driver list.
bool prepare_installation(HDEVINFO set, SP_DEVINFO_DATA& device) {
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof(params);
    if (SetupDiGetDeviceInstallParamsW(set, &device, &params) == FALSE) {
        return false;
    }
    params.Flags |= DI_QUIETINSTALL;
    return SetupDiSetDeviceInstallParamsW(set, &device, &params) != FALSE &&
           SetupDiBuildDriverInfoList(set, &device, SPDIT_COMPATDRIVER) != FALSE;
}

// Installs the chosen driver on the device and reads back whether Windows must restart first.
void install(HDEVINFO set, SP_DEVINFO_DATA& device, SP_DRVINFO_DATA_V2_W& driver, DeviceSetupReport& report) {
    BOOL need_reboot = FALSE;
    const BOOL installed =
        DiInstallDevice(nullptr, set, &device, &driver, DIIDFLAG_NOFINISHINSTALLUI, &need_reboot);
    const DWORD install_error = installed != FALSE ? ERROR_SUCCESS : GetLastError();
    if (need_reboot != FALSE) {
        report.restart_required = true;
    }
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof(params);
    if (SetupDiGetDeviceInstallParamsW(set, &device, &params) != FALSE &&
        (params.Flags & restart_flags) != 0) {
        report.restart_required = true;
    }
    if (installed == FALSE) {
        record_failure(report, install_error);
        return;
    }
    ++report.associated_count;
    if (!report.restart_required) {
        check_device_started(device, report);
    }
}

} // namespace

Result<wide_string> read_device_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD size = 0;
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &size) == FALSE) {
        const DWORD code = GetLastError();
        if (code != ERROR_INSUFFICIENT_BUFFER) {
            return windows_failure("Read device property", code);
        }
    }
    // Whole units and two more NUL units: the text is terminated whatever the property holds.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 2, 0);
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                          reinterpret_cast<PBYTE>(buffer.data()), size, nullptr) == FALSE) {
        return windows_failure("Read device property", GetLastError());
    }
    return wide_string(buffer.data());
}

void check_device_started(const SP_DEVINFO_DATA& device, DeviceSetupReport& report) {
    ULONG status = 0;
    ULONG problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS) {
        record_failure(report, ERROR_DEVICE_NOT_CONNECTED);
        return;
    }
    if (problem == CM_PROB_NEED_RESTART) {
        report.restart_required = true;
        return;
    }
    if ((status & DN_STARTED) == 0 || (status & DN_HAS_PROBLEM) != 0) {
        record_failure(report, ERROR_NOT_READY);
    }
}

namespace {

Result<bool> identity_unchanged(HDEVINFO set, SP_DEVINFO_DATA& device, const wide_string& service,
                                const wide_string& first_hardware_id) {
    const Result<wide_string> service_now = read_device_property(set, device, SPDRP_SERVICE);
    if (service_now.failed()) {
        return service_now.failure();
    }
    Result<bool> same_service = same_text(service_now.value(), service);
    if (same_service.failed() || !same_service.value()) {
        return same_service;
    }
    const Result<wide_string> hardware_id_now = read_device_property(set, device, SPDRP_HARDWAREID);
    if (hardware_id_now.failed()) {
        return hardware_id_now.failure();
    }
    return same_text(hardware_id_now.value(), first_hardware_id);
}

} // namespace

Result<void> associate_mapper(HDEVINFO set, SP_DEVINFO_DATA& device, bool is_mouse,
                              DeviceSetupReport& report) {
    const Result<wide_string> first_hardware_id = read_device_property(set, device, SPDRP_HARDWAREID);
    if (first_hardware_id.failed()) {
        return first_hardware_id.failure();
    }
    const Result<bool> hid = has_hid_prefix(first_hardware_id.value());
    if (hid.failed()) {
        return hid.failure();
    }
    if (!hid.value()) {
        ++report.skipped_count;
        return {};
    }
    const Result<wide_string> service = read_device_property(set, device, SPDRP_SERVICE);
    if (service.failed()) {
        return service.failure();
    }
    const Result<bool> foreign = is_foreign_product_name(service.value());
    if (foreign.failed()) {
        return foreign.failure();
    }
    if (foreign.value()) {
        ++report.skipped_count;
        record_failure(report, ERROR_SHARING_VIOLATION);
        wide_string owner_id;
        read_instance_id(set, device, owner_id); // the note carries an empty ID when this fails
        add_note(report, owner_id,
                 WIDE("Another Quarrow product owns this mapper; uninstall that product first"),
                 ERROR_SHARING_VIOLATION);
        return {};
    }
    wide_string instance_id;
    if (!read_instance_id(set, device, instance_id)) {
        record_failure(report, GetLastError());
        return {};
    }
    const Result<bool> refused = check_stack_ownership(set, device, report, instance_id);
    if (refused.failed()) {
        return refused.failure();
    }
    if (refused.value()) {
        return {};
    }
    const Result<bool> own = same_text(service.value(), own_service);
    if (own.failed()) {
        return own.failure();
    }
    if (own.value()) {
        ++report.already_associated_count;
        check_device_started(device, report);
        return {};
    }
    const Result<bool> class_driver =
        same_text(service.value(), is_mouse ? mouse_class_driver : keyboard_class_driver);
    if (class_driver.failed()) {
        return class_driver.failure();
    }
    if (!class_driver.value()) {
        ++report.skipped_count;
        return {};
    }
    const HidProfileResult profile = check_hid_profile(set, device, is_mouse, system_hid_operations());
    if (!profile.accepted) {
        ++report.skipped_count;
        add_note(report, instance_id, profile.message, profile.error);
        return {};
    }
    if (!prepare_installation(set, device)) {
        record_failure(report, GetLastError());
        return {};
    }
    const unique_driver_info_list drivers(set, device, SPDIT_COMPATDRIVER);
    MapperDriverChoice choice = choose_mapper_driver(set, device, is_mouse);
    if (choice.error != 0) {
        record_failure(report, choice.error);
        return {};
    }
    if (!choice.driver) {
        record_failure(report, ERROR_NOT_FOUND);
        return {};
    }
    // The device's identity is read again just before the installation: it must not have changed.
    const Result<bool> unchanged =
        identity_unchanged(set, device, service.value(), first_hardware_id.value());
    if (unchanged.failed()) {
        return unchanged.failure();
    }
    if (!unchanged.value()) {
        ++report.skipped_count;
        add_note(report, instance_id, WIDE("Mapper identity/service changed before association"),
                 ERROR_RETRY);
        return {};
    }
    install(set, device, *choice.driver, report);
    return {};
}

} // namespace quarrow::setup
