#pragma once
// The session's rules: the engine's life, the devices it is told of, and the records and timers the
// capture thread feeds it. Every function runs with io_lock held (never state_lock, which replace_rules
// and sync_rules_devices take to learn which keys are down) and the driver present, and answers
// what carrying out the engine's output came to (rules_output.hpp); none raises but std::bad_alloc.

#include "capture/rules_output.hpp"
#include "capture/session.hpp"
#include "rules/document.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quarrow::capture {

// The slot's hardware ID as UTF-8, as the rules match it: an unpaired surrogate becomes U+FFFD; empty
// when the driver gave none or the system's conversion fails. Call it with io_lock or state_lock held.
std::string hardware_id_utf8(const DeviceSlot& slot);

// What a replacement leaves to be destroyed once io_lock is free: destroying a large document takes
// long, and the capture thread, which needs io_lock for every device with rules, must not wait for it.
struct RetiredRules {
    std::shared_ptr<const rules::Document> document;
    std::optional<rules::Engine> engine;
};

// Replaces the rules, or clears them when `document` is null: first releases everything the old rules
// hold down, then matches every present device against the new document. A key the old rules left
// silent stays silent until its release, and one they handed to the host keeps going there, with the
// new rules or none (the engine then stays, without a document, until those keys are up). The old
// document, and an engine no longer needed, are left in `retired`. Rules on trial are kept: the
// replacement ends the trial.
OutputOutcome replace_rules(Session& session, driver::DriverContext& context,
                            std::shared_ptr<const rules::Document> document, RetiredRules& retired);

// Replaces the rules as replace_rules does and puts them on trial: the capture thread puts the rules in
// effect before back after `trial_ms` milliseconds (run_rules_timers), unless they are kept first.
OutputOutcome try_rules(Session& session, driver::DriverContext& context,
                        std::shared_ptr<const rules::Document> document, std::int64_t trial_ms,
                        RetiredRules& retired);

// Keeps the rules on trial; nothing when none are.
void keep_rules(Session& session) noexcept;

// What "rules_state" answers.
struct RulesState {
    bool suspended = false;
    // While rules are on trial: the milliseconds until the previous ones come back, rounded up.
    std::optional<std::int64_t> trial_remaining_ms;
};
RulesState rules_state(const Session& session) noexcept;

// The panic chord, completed by a keyboard record: suspends the rules or resumes them
// (rules::Engine::panic). The record's own stroke is part of the output when its device has rules
// (`took_record`); otherwise the record is still the caller's, to go on as without rules.
struct PanicOutcome {
    OutputOutcome output;
    bool took_record = false;
};
PanicOutcome toggle_suspension(Session& session, driver::DriverContext& context, std::int32_t device,
                               const driver::KeyboardInputRecord& record);

// Tells the engine of the devices as the slots show them now: attaches a device it was not told of (or
// whose hardware ID changed) and releases what a device that went away holds down. Nothing without rules.
OutputOutcome sync_rules_devices(Session& session, driver::DriverContext& context);

// Releases everything the rules hold down; the rules stay.
OutputOutcome release_rules(Session& session, driver::DriverContext& context);

// The same when capture ends, whatever ended it: with io_lock held, while the driver (if still there)
// takes input. Capture has stopped by then, so strokes for the host go to the system. Rules on trial
// end then: the previous rules are the session's again. Best effort: a failure here changes nothing of
// how capture ends; the first is kept as the session's release_failure (and what stays down in its
// left_down) for the cancel or the close to report.
void release_rules_at_stop(Session& session) noexcept;

// Feeds one record of a device with rules to the engine and carries out the output; nothing when the
// session has no rules by now (they were cleared since the record was looked at), and the record is then
// the caller's as any other.
std::optional<OutputOutcome> feed_rules(Session& session, driver::DriverContext& context, std::int32_t device,
                                        const driver::KeyboardInputRecord& record);
std::optional<OutputOutcome> feed_rules(Session& session, driver::DriverContext& context, std::int32_t device,
                                        const driver::MouseInputRecord& record);

// Runs the engine's timers that are due now, and puts the previous rules back when a trial is over. The
// session's rules_deadline then tells when the next one is due.
OutputOutcome run_rules_timers(Session& session, driver::DriverContext& context);

} // namespace quarrow::capture
