// The device initialization pass: administrator check, exclusion of other passes, the pending-restart
// mark, the association of every present keyboard and mouse, and the driver's version query.

#include "setup/pass.hpp"
#include "driver/connection.hpp"
#include "platform/owners.hpp"
#include "setup/association.hpp"
#include "setup/candidates.hpp"
#include "setup/restart_mark.hpp"

#include <mutex>

namespace quarrow::setup {
namespace {

constexpr const WCHAR* pass_mutex_name = WIDE("Global\\QuarrowKeyboardMouse.InitAllDevices");
constexpr DWORD pass_mutex_wait_ms = 30000;

// Passes of this process wait for each other here, without a time limit.
std::mutex& device_setup_lock() {
    static std::mutex lock;
    return lock;
}

void associate_candidates(const std::vector<DeviceCandidate>& candidates, DeviceSetupReport& report) {
    for (const DeviceCandidate& candidate : candidates) {
        const unique_devinfo set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
        if (!set) {
            record_failure(report, GetLastError());
            return;
        }
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (SetupDiOpenDeviceInfoW(set.get(), candidate.instance_id.c_str(), nullptr, 0, &device) == FALSE) {
            record_failure(report, GetLastError());
            continue;
        }
        if (const Result<void> associated = associate_mapper(set.get(), device, candidate.is_mouse, report);
            associated.failed()) {
            record_failure(report, associated.failure().code);
        }
    }
}

// Associates every device, then writes the restart mark or asks the driver for its version.
void run_pass(DeviceSetupReport& report) {
    associate_candidates(collect_candidates(report), report);
    if (report.restart_required) {
        if (const DWORD code = write_pending_restart(); code != ERROR_SUCCESS) {
            record_failure(report, code);
        }
        return;
    }
    if (report.error != 0) {
        return;
    }
    const Result<driver::DriverHandle> handle = driver::open_driver();
    if (handle.failed()) {
        record_failure(report, handle.failure().code);
        return;
    }
    if (const Result<driver::DriverVersionInfo> version = driver::query_driver_version(handle.value().get());
        version.failed()) {
        record_failure(report, version.failure().code);
    }
}

} // namespace

DeviceSetupReport initialize_all_devices() {
    const std::lock_guard lock(device_setup_lock());
    DeviceSetupReport report;
    if (!is_administrator()) {
        report.error = ERROR_ACCESS_DENIED;
        return report;
    }
    const unique_handle pass_mutex(CreateMutexW(nullptr, FALSE, pass_mutex_name));
    if (!pass_mutex) {
        report.error = GetLastError();
        return report;
    }
    const DWORD waited = WaitForSingleObject(pass_mutex.get(), pass_mutex_wait_ms);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        report.error = waited == WAIT_TIMEOUT ? ERROR_BUSY : GetLastError();
        return report;
    }
    // An abandoned mutex is owned now like any other: the pass takes it over as it is.
    const mutex_ownership owned(pass_mutex.get());

    DWORD required = 0;
    const DWORD read = read_pending_restart(required);
    if (read == ERROR_SUCCESS && required != 0) {
        report.restart_required = true;
        return report;
    }
    if (read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND && read != ERROR_PATH_NOT_FOUND) {
        report.error = read;
        return report;
    }

    run_pass(report);
    report.succeeded = report.error == 0 && !report.restart_required;
    return report;
}

} // namespace quarrow::setup
