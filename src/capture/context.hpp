#pragma once
// The operations of the capture layer on interception contexts. Every one is a boundary: it never
// raises, records its outcome as the calling thread's last error (code 0 on success) and on failure
// returns its neutral value (0, or nothing).

#include "capture/device_numbers.hpp"
#include "capture/give_way.hpp"
#include "codec/strokes.hpp"
#include "rules/document.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quarrow::capture {

// Handle of a capture session: 1, 2, 3, ... never reused within a process; 0 means none.
using InterceptionContext = std::uint64_t;

// A stroke taken from the queue of any device: the device and its stroke, of the device's kind (the
// other stroke is all zero).
struct DeviceStroke {
    std::int32_t device = 0;
    codec::KeyboardStroke keyboard{};
    codec::MouseStroke mouse{};
};
// What capture could not deliver: records of input that reached neither the system nor the host
// (refused by the driver on every try while a batch was handed back), and the releases of what the rules
// held down that the driver refused on every try (those keys and buttons stay down at the system), oldest
// first. Readable on a running, a stopped and, through the bridge, a destroyed context.
struct DeliveryReport {
    std::uint64_t undelivered = 0;
    std::vector<DeviceStroke> left_down;
};
InterceptionContext context_create() noexcept;
void context_destroy(InterceptionContext context) noexcept;
// The same, and `report` is what the context could not deliver, read once capture has ended (left as it
// is when the context is not open).
void context_destroy_reporting(InterceptionContext context, DeliveryReport& report) noexcept;
std::int32_t context_get_precedence(InterceptionContext context, std::int32_t device) noexcept;
void context_set_precedence(InterceptionContext context, std::int32_t device,
                            std::int32_t precedence) noexcept;
std::uint16_t context_get_filter(InterceptionContext context, std::int32_t device) noexcept;
void context_set_filter(InterceptionContext context, DevicePredicate predicate,
                        std::uint16_t filter) noexcept;
// Timeout in milliseconds; INFINITE (0xFFFFFFFF) waits without limit. Answers the device whose queued
// stroke arrived first, or 0 on timeout. A wait given a GivingWay with a GiveWay also ends, answering 0
// as a timeout does, once another caller has asked for the bridge (give_way.hpp).
std::int32_t context_wait(InterceptionContext context, std::uint32_t timeout, GivingWay giving = {}) noexcept;
// strokes: KeyboardStroke records for keyboard devices, MouseStroke records for mouse devices.
std::uint32_t context_receive(InterceptionContext context, std::int32_t device, void* strokes,
                              std::uint32_t count) noexcept;
std::uint32_t context_send(InterceptionContext context, std::int32_t device, const void* strokes,
                           std::uint32_t count) noexcept;
// Moves up to `count` queued strokes of all devices into `strokes`, oldest first across devices (the
// order in which they arrived), without waiting; answers how many it moved.
std::uint32_t context_receive_all(InterceptionContext context, DeviceStroke* strokes,
                                  std::uint32_t count) noexcept;
// Size in bytes of the device's UTF-16 hardware ID with its terminating NUL, or 0.
std::uint32_t context_hardware_id(InterceptionContext context, std::int32_t device, void* buffer,
                                  std::uint32_t size) noexcept;
void context_cancel(InterceptionContext context) noexcept;
// The context's report. Leaves the last error as it was, unless the context is not open (empty report).
DeliveryReport context_delivery(InterceptionContext context) noexcept;
std::int32_t driver_installed() noexcept;

// The rules that the capture thread applies (context_rules.cpp). These fail as the filter operations do:
// on a stopped context with the stop code, once the driver is released with "Capture context is closed".
// The devices connected now, as rules match them: their numbers and hardware IDs as UTF-8. The identities
// are refreshed first. Empty on failure.
std::vector<rules::DeviceDescription> context_rules_devices(InterceptionContext context) noexcept;
// Replaces the rules between two records of the capture thread, never halfway: first everything the old
// rules hold down is released (sent to the system while the driver takes input), then every present
// device is matched against the new document. Null clears the rules. On failure nothing changes. With
// `trial_ms` the rules are on trial: the capture thread puts the rules in effect before back after that
// many milliseconds unless context_keep_rules (or another replacement) keeps them first.
void context_set_rules(InterceptionContext context, std::shared_ptr<const rules::Document> document,
                       std::optional<std::int64_t> trial_ms = std::nullopt) noexcept;
// Keeps the rules on trial; nothing happens when none are.
void context_keep_rules(InterceptionContext context) noexcept;
// Whether the panic chord has suspended the rules, and the time left of a trial; neutral (not
// suspended, no trial) on failure.
struct ContextRulesState {
    bool suspended = false;
    std::optional<std::int64_t> trial_remaining_ms;
};
ContextRulesState context_rules_state(InterceptionContext context) noexcept;
// The rules in effect; null when none are set, and on failure.
std::shared_ptr<const rules::Document> context_get_rules(InterceptionContext context) noexcept;
// What the capture thread last read of the window in front for the rules' conditions, as
// foreground_to_json writes it, with "reads" and "failures" (reads with a failed call) counted since the
// interception context was created; null while no rules with conditions are set, and on failure.
nlohmann::json context_rules_foreground(InterceptionContext context) noexcept;

} // namespace quarrow::capture
