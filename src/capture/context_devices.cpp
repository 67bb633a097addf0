// Hardware IDs, cancelling capture and the driver probe.

#include "capture/boundary.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/device_identities.hpp"
#include "capture/stop.hpp"
#include "driver/connection.hpp"

#include <cstring>

namespace quarrow::capture {

std::uint32_t context_hardware_id(InterceptionContext context, std::int32_t device, void* buffer,
                                  std::uint32_t size) noexcept {
    return at_boundary([&]() -> Result<std::uint32_t> {
        if (is_invalid_device(device) || (buffer == nullptr && size != 0)) {
            return invalid_parameter("Invalid hardware ID arguments");
        }
        const auto found = find_session(context);
        if (found.failed()) {
            return found.failure();
        }
        const std::shared_ptr<Session>& session = found.value();
        // The answer reflects the devices present now.
        if (Result<void> refreshed = refresh_identities(*session); refreshed.failed()) {
            return std::move(refreshed.failure());
        }
        const std::lock_guard state(session->state_lock);
        if (record_if_stopped(*session)) {
            return 0U;
        }
        const auto text = hardware_id_text(*session, device);
        if (!text) {
            record_success();
            return 0U;
        }
        const auto needed = static_cast<std::uint32_t>((text->size() + 1) * sizeof(WCHAR));
        if (size < needed) {
            errors::record_last_error(ERROR_INSUFFICIENT_BUFFER, errors::component_label);
            return needed;
        }
        std::memcpy(buffer, text->c_str(), needed);
        record_success();
        return needed;
    });
}

void context_cancel(InterceptionContext context) noexcept {
    at_boundary([&]() -> Result<void> {
        const auto found = find_session(context);
        if (found.failed()) {
            return found.failure();
        }
        // Nothing the rules hold down is still down when the cancel answers.
        Session& session = *found.value();
        if (const DWORD error = cancel_capture(session); error != ERROR_SUCCESS) {
            errors::record_last_error(error, errors::signal_failure_label);
            return {};
        }
        if (std::optional<Failure> failed = release_failure_of(session)) {
            // Capture has stopped all the same; a release the driver refused leaves a key down.
            return std::move(*failed);
        }
        record_success();
        return {};
    });
}

DeliveryReport context_delivery(InterceptionContext context) noexcept {
    return at_boundary([&]() -> Result<DeliveryReport> {
        const auto found = find_session(context);
        if (found.failed()) {
            return found.failure();
        }
        Session& session = *found.value();
        DeliveryReport report;
        const std::lock_guard state(session.state_lock);
        report.undelivered = session.undelivered;
        report.left_down.reserve(session.left_down.size());
        for (const QueuedStroke& entry : session.left_down) {
            report.left_down.push_back({entry.device, entry.keyboard, entry.mouse});
        }
        // The last error stays as it was: it may tell why something was not delivered.
        return report;
    });
}

std::int32_t driver_installed() noexcept {
    return at_boundary([]() -> Result<std::int32_t> {
        const Result<driver::DriverCapabilities> capabilities = driver::read_driver_capabilities();
        if (capabilities.failed()) {
            return capabilities.failure();
        }
        record_success();
        return 1;
    });
}

} // namespace quarrow::capture
