#include "capture/rules_output.hpp"

#include "capture/stroke_filter.hpp"
#include "codec/driver_records.hpp"
#include "driver/input.hpp"

#include <utility>

namespace quarrow::capture {
namespace {

// One output being carried out: the run of strokes for the system not yet sent, and what came of it.
class Output {
public:
    Output(Session& session, driver::DriverContext& context, const FedRecord& fed)
        : session_(session), context_(context), fed_(fed), keyboard_run_(session.rules.keyboard_run),
          mouse_run_(session.rules.mouse_run) {
        keyboard_run_.clear();
        mouse_run_.clear();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // False once a send has failed.
    bool take(const rules::Event& event) {
        if (is_invalid_device(event.device)) {
            return true;
        }
        const std::uint32_t source_id =
            session_.slots[static_cast<std::size_t>(event.device)].record.source_id;
        if (source_id == 0) {
            return true;
        }
        switch (event.destination) {
        case rules::Destination::inject:
            return to_system(event, source_id);
        case rules::Destination::host:
            return to_host(event, source_id, false);
        case rules::Destination::pass:
            return to_host(event, source_id, true);
        }
        return true;
    }

    // Sends what is left of the run and wakes the host's waiters when anything was queued.
    OutputOutcome finish() {
        (void)flush();
        if (queued_) {
            session_.input_ready.notify_all();
        }
        return outcome_;
    }

private:
    // The record of a stroke for the system: the fed record itself, exactly as read, for its own stroke.
    bool to_system(const rules::Event& event, std::uint32_t source_id) {
        if (is_keyboard_device(event.device)) {
            if (!mouse_run_.empty() && !flush()) {
                return false;
            }
            const bool own = fed_.keyboard != nullptr && fed_.device == event.device &&
                             codec::keyboard_stroke(*fed_.keyboard) == event.keyboard;
            keyboard_run_.push_back(own ? *fed_.keyboard : codec::keyboard_record(source_id, event.keyboard));
        } else {
            if (!keyboard_run_.empty() && !flush()) {
                return false;
            }
            const bool own = fed_.mouse != nullptr && fed_.device == event.device &&
                             codec::mouse_stroke(*fed_.mouse) == event.mouse;
            mouse_run_.push_back(own ? *fed_.mouse : codec::mouse_record(source_id, event.mouse));
        }
        return true;
    }

    // A stroke for the host, or a passed stroke that the device's filter may select.
    bool to_host(const rules::Event& event, std::uint32_t source_id, bool passed) {
        QueuedStroke entry;
        entry.device = event.device;
        if (is_keyboard_device(event.device)) {
            entry.keyboard = event.keyboard;
        } else {
            entry.mouse = event.mouse;
        }
        // What went to the system before this stroke is sent before it is queued.
        if (!flush()) {
            return false;
        }
        {
            const std::lock_guard state(session_.state_lock);
            const bool selected =
                !passed ||
                filter_matches(session_.filters[static_cast<std::size_t>(event.device)], event.device, entry);
            if (selected && !session_.stopped) {
                if (session_.queued_total < max_queued_strokes) {
                    queue_stroke_locked(session_, entry);
                    queued_ = true;
                    return true;
                }
                outcome_.queues_full = true;
            }
        }
        return to_system(event, source_id);
    }

    bool flush() {
        if (outcome_.failure) {
            return false;
        }
        if (!keyboard_run_.empty()) {
            check(driver::send_keyboard_input(context_, keyboard_run_.data(), keyboard_run_.size()),
                  keyboard_run_.size());
            keyboard_run_.clear();
        }
        if (!mouse_run_.empty()) {
            check(driver::send_mouse_input(context_, mouse_run_.data(), mouse_run_.size()),
                  mouse_run_.size());
            mouse_run_.clear();
        }
        return !outcome_.failure;
    }

    void check(Result<driver::SendResult> sent, std::size_t count) {
        if (sent.failed()) {
            outcome_.failure = std::move(sent.failure());
            return;
        }
        const driver::SendResult& result = sent.value();
        if (result.error != ERROR_SUCCESS || result.sent != count) {
            outcome_.failure = windows_failure(
                "Inject rules output", result.error != ERROR_SUCCESS ? result.error : ERROR_WRITE_FAULT);
        }
    }

    Session& session_;
    driver::DriverContext& context_;
    const FedRecord& fed_;
    std::vector<driver::KeyboardInputRecord>& keyboard_run_;
    std::vector<driver::MouseInputRecord>& mouse_run_;
    OutputOutcome outcome_;
    bool queued_ = false;
};

} // namespace

OutputOutcome carry_out(Session& session, driver::DriverContext& context,
                        std::span<const rules::Event> events, const FedRecord& fed) {
    QUARROW_ASSERT_HELD(session.io_lock);
    QUARROW_ASSERT_NOT_HELD(session.state_lock);
    Output output(session, context, fed);
    for (const rules::Event& event : events) {
        if (!output.take(event)) {
            break;
        }
    }
    return output.finish();
}

} // namespace quarrow::capture
