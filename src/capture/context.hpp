#pragma once
// The operations of the capture layer on interception contexts. Every one is a boundary: it never
// raises, records its outcome as the calling thread's last error (code 0 on success) and on failure
// returns its neutral value (0, or nothing).

#include "capture/device_numbers.hpp"
#include "codec/strokes.hpp"
#include "rules/document.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarrow::capture {

// Handle of a capture session: 1, 2, 3, ... never reused within a process; 0 means none.
using InterceptionContext = std::uint64_t;

InterceptionContext context_create() noexcept;
void context_destroy(InterceptionContext context) noexcept;
std::int32_t context_get_precedence(InterceptionContext context, std::int32_t device) noexcept;
void context_set_precedence(InterceptionContext context, std::int32_t device,
                            std::int32_t precedence) noexcept;
std::uint16_t context_get_filter(InterceptionContext context, std::int32_t device) noexcept;
void context_set_filter(InterceptionContext context, DevicePredicate predicate,
                        std::uint16_t filter) noexcept;
// Timeout in milliseconds; INFINITE (0xFFFFFFFF) waits without limit. Answers the device whose queued
// stroke arrived first, or 0 on timeout.
std::int32_t context_wait(InterceptionContext context, std::uint32_t timeout) noexcept;
// strokes: KeyboardStroke records for keyboard devices, MouseStroke records for mouse devices.
std::uint32_t context_receive(InterceptionContext context, std::int32_t device, void* strokes,
                              std::uint32_t count) noexcept;
std::uint32_t context_send(InterceptionContext context, std::int32_t device, const void* strokes,
                           std::uint32_t count) noexcept;
// A stroke taken from the queue of any device: the device and its stroke, of the device's kind (the
// other stroke is all zero).
struct DeviceStroke {
    std::int32_t device = 0;
    codec::KeyboardStroke keyboard{};
    codec::MouseStroke mouse{};
};
// Moves up to `count` queued strokes of all devices into `strokes`, oldest first across devices (the
// order in which they arrived), without waiting; answers how many it moved.
std::uint32_t context_receive_all(InterceptionContext context, DeviceStroke* strokes,
                                  std::uint32_t count) noexcept;
// Size in bytes of the device's UTF-16 hardware ID with its terminating NUL, or 0.
std::uint32_t context_hardware_id(InterceptionContext context, std::int32_t device, void* buffer,
                                  std::uint32_t size) noexcept;
void context_cancel(InterceptionContext context) noexcept;
std::int32_t driver_installed() noexcept;

// The rules that the capture thread applies (context_rules.cpp). These fail as the filter operations do:
// on a stopped context with the stop code, once the driver is released with "Capture context is closed".
// The devices connected now, as rules match them: their numbers and hardware IDs as UTF-8. The identities
// are refreshed first. Empty on failure.
std::vector<rules::DeviceDescription> context_rules_devices(InterceptionContext context) noexcept;
// Replaces the rules between two records of the capture thread, never halfway: first everything the old
// rules hold down is released (sent to the system while the driver takes input), then every present
// device is matched against the new document. Null clears the rules. On failure nothing changes.
void context_set_rules(InterceptionContext context, std::shared_ptr<const rules::Document> document) noexcept;
// The rules in effect; null when none are set, and on failure.
std::shared_ptr<const rules::Document> context_get_rules(InterceptionContext context) noexcept;
// What the capture thread last read of the window in front for the rules' conditions, as
// foreground_to_json writes it, with "reads" and "failures" (reads with a failed call) counted since the
// interception context was created; null while no rules with conditions are set, and on failure.
nlohmann::json context_rules_foreground(InterceptionContext context) noexcept;

} // namespace quarrow::capture
