// Filters and precedence of an interception context.

#include "capture/boundary.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"

#include <array>

namespace quarrow::capture {

std::int32_t context_get_precedence(InterceptionContext context, std::int32_t device) noexcept {
    return at_boundary([&]() -> Result<std::int32_t> {
        const auto session = find_session(context);
        if (session.failed()) {
            return session.failure();
        }
        if (Result<void> checked = check_device(device); checked.failed()) {
            return std::move(checked.failure());
        }
        // The driver serves one capture owner, so every device's precedence is 0.
        record_success();
        return 0;
    });
}

void context_set_precedence(InterceptionContext context, std::int32_t device,
                            std::int32_t precedence) noexcept {
    at_boundary([&]() -> Result<void> {
        const auto session = find_session(context);
        if (session.failed()) {
            return session.failure();
        }
        if (Result<void> checked = check_device(device); checked.failed()) {
            return checked;
        }
        if (precedence != 0) {
            return windows_failure(
                "This driver supports one capture owner; cross-context precedence is unavailable",
                ERROR_NOT_SUPPORTED);
        }
        record_success();
        return {};
    });
}

std::uint16_t context_get_filter(InterceptionContext context, std::int32_t device) noexcept {
    return at_boundary([&]() -> Result<std::uint16_t> {
        const auto found = find_session(context);
        if (found.failed()) {
            return found.failure();
        }
        if (Result<void> checked = check_device(device); checked.failed()) {
            return std::move(checked.failure());
        }
        Session& session = *found.value();
        const std::lock_guard state(session.state_lock);
        if (record_if_stopped(session)) {
            return std::uint16_t{0};
        }
        record_success();
        return session.filters[static_cast<std::size_t>(device)];
    });
}

void context_set_filter(InterceptionContext context, DevicePredicate predicate,
                        std::uint16_t filter) noexcept {
    at_boundary([&]() -> Result<void> {
        if (predicate == nullptr) {
            return invalid_parameter("Missing device predicate");
        }
        const auto found = find_session(context);
        if (found.failed()) {
            return found.failure();
        }
        Session* const session = found.value().get();
        // The predicate is the caller's code: it runs with no lock held.
        std::array<bool, device_slot_count> selected{};
        for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
            selected[static_cast<std::size_t>(device)] = predicate(device) != 0;
        }
        const std::lock_guard state(session->state_lock);
        if (record_if_stopped(*session)) {
            return {};
        }
        for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
            if (selected[static_cast<std::size_t>(device)]) {
                session->filters[static_cast<std::size_t>(device)] = filter;
            }
        }
        record_success();
        return {};
    });
}

} // namespace quarrow::capture
