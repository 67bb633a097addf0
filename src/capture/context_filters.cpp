// Filters and precedence of an interception context.

#include "capture/boundary.hpp"
#include "capture/context.hpp"
#include "capture/context_registry.hpp"

#include <array>

namespace quarrow::capture {

std::int32_t context_get_precedence(InterceptionContext context, std::int32_t device) noexcept {
    return at_boundary([&]() -> std::int32_t {
        const auto session = find_session(context);
        check_device(device);
        // The driver serves one capture owner, so every device's precedence is 0.
        record_success();
        return 0;
    });
}

void context_set_precedence(InterceptionContext context, std::int32_t device,
                            std::int32_t precedence) noexcept {
    at_boundary([&] {
        const auto session = find_session(context);
        check_device(device);
        if (precedence != 0) {
            errors::record_windows_failure(
                "This driver supports one capture owner; cross-context precedence is unavailable",
                ERROR_NOT_SUPPORTED);
            return;
        }
        record_success();
    });
}

std::uint16_t context_get_filter(InterceptionContext context, std::int32_t device) noexcept {
    return at_boundary([&]() -> std::uint16_t {
        const auto session = find_session(context);
        check_device(device);
        const std::lock_guard state(session->state_lock);
        if (record_if_stopped(*session)) {
            return 0;
        }
        record_success();
        return session->filters[static_cast<std::size_t>(device)];
    });
}

void context_set_filter(InterceptionContext context, DevicePredicate predicate,
                        std::uint16_t filter) noexcept {
    at_boundary([&] {
        if (predicate == nullptr) {
            throw std::invalid_argument("Missing device predicate");
        }
        const auto session = find_session(context);
        // The predicate is the caller's code: it runs with no lock held.
        std::array<bool, device_slot_count> selected{};
        for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
            selected[static_cast<std::size_t>(device)] = predicate(device) != 0;
        }
        const std::lock_guard state(session->state_lock);
        if (record_if_stopped(*session)) {
            return;
        }
        for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
            if (selected[static_cast<std::size_t>(device)]) {
                session->filters[static_cast<std::size_t>(device)] = filter;
            }
        }
        record_success();
    });
}

} // namespace quarrow::capture
