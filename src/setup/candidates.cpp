#include "setup/candidates.hpp"

#include "platform/owners.hpp"
#include "setup/text.hpp"

namespace quarrow::setup {
namespace {

void collect_class(const GUID& class_guid, bool is_mouse, std::vector<DeviceCandidate>& candidates,
                   DeviceSetupReport& report) {
    const unique_devinfo devices(SetupDiGetClassDevsW(&class_guid, nullptr, nullptr, DIGCF_PRESENT));
    if (!devices) {
        record_failure(report, GetLastError());
        return;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (SetupDiEnumDeviceInfo(devices.get(), index, &device) == FALSE) {
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_ITEMS) {
                record_failure(report, code);
            }
            return;
        }
        wide_string instance_id;
        if (!read_instance_id(devices.get(), device, instance_id)) {
            record_failure(report, GetLastError());
            continue;
        }
        candidates.push_back(DeviceCandidate{std::move(instance_id), is_mouse});
    }
}

} // namespace

std::vector<DeviceCandidate> collect_candidates(DeviceSetupReport& report) {
    std::vector<DeviceCandidate> candidates;
    collect_class(GUID_DEVCLASS_KEYBOARD, false, candidates, report);
    collect_class(GUID_DEVCLASS_MOUSE, true, candidates, report);
    return candidates;
}

} // namespace quarrow::setup
