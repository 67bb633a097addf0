#include "capture/rules_output.hpp"

#include "capture/delivery.hpp"
#include "capture/stroke_filter.hpp"
#include "codec/driver_records.hpp"
#include "driver/input.hpp"
#include "rules/held_input.hpp"
#include "rules/key_names.hpp"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace quarrow::capture {
namespace {

// One output being carried out: the run of strokes for the system not yet sent, and what came of it.
class Output {
public:
    Output(Session& session, driver::DriverContext& context, const FedRecord& fed)
        : session_(session), context_(context), fed_(fed), keyboard_run_(session.rules.keyboard_run),
          mouse_run_(session.rules.mouse_run), keyboard_devices_(session.rules.keyboard_run_devices),
          mouse_devices_(session.rules.mouse_run_devices) {
        keyboard_run_.clear();
        mouse_run_.clear();
        keyboard_devices_.clear();
        mouse_devices_.clear();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // False once a send has failed: the event, and every one after it, is then not carried out.
    bool take(const rules::Event& event) {
        if (outcome_.failure) {
            not_carried_out(event);
            return false;
        }
        if (is_invalid_device(event.device)) {
            return true;
        }
        const std::uint32_t source_id =
            session_.slots[static_cast<std::size_t>(event.device)].record.source_id;
        if (source_id == 0) {
            return true;
        }
        bool carried = true;
        switch (event.destination) {
        case rules::Destination::inject:
            carried = to_system(event, source_id);
            break;
        case rules::Destination::host:
            carried = to_host(event, source_id, false);
            break;
        case rules::Destination::pass:
            carried = to_host(event, source_id, true);
            break;
        }
        if (!carried) {
            not_carried_out(event);
        }
        return carried;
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
    // The release of a key or button whose press never reached the system is not sent.
    bool to_system(const rules::Event& event, std::uint32_t source_id) {
        rules::HeldInput& unsent = session_.rules.unsent[static_cast<std::size_t>(event.device)];
        if (is_keyboard_device(event.device)) {
            if (const auto slot = rules::key_slot_of(event.keyboard);
                slot && (event.keyboard.state & rules::key_up_bit) != 0 && unsent.test(*slot)) {
                unsent.reset(*slot);
                return true;
            }
            if (!mouse_run_.empty() && !flush()) {
                return false;
            }
            const bool own = fed_.keyboard != nullptr && fed_.device == event.device &&
                             codec::keyboard_stroke(*fed_.keyboard) == event.keyboard;
            if (own) {
                own_index_ = keyboard_run_.size();
            }
            keyboard_run_.push_back(own ? *fed_.keyboard : codec::keyboard_record(source_id, event.keyboard));
            keyboard_devices_.push_back(event.device);
        } else {
            codec::MouseStroke stroke = event.mouse;
            if (unsent.any() && !without_unsent_releases(unsent, stroke)) {
                return true;
            }
            if (!keyboard_run_.empty() && !flush()) {
                return false;
            }
            const bool own = fed_.mouse != nullptr && fed_.device == event.device &&
                             codec::mouse_stroke(*fed_.mouse) == stroke;
            if (own) {
                own_index_ = mouse_run_.size();
            }
            mouse_run_.push_back(own ? *fed_.mouse : codec::mouse_record(source_id, stroke));
            mouse_devices_.push_back(event.device);
        }
        return true;
    }

    // Takes out of a mouse stroke the releases of buttons whose press never went; false when nothing of
    // it is left to send.
    static bool without_unsent_releases(rules::HeldInput& unsent, codec::MouseStroke& stroke) noexcept {
        const std::uint16_t before = stroke.state;
        for (auto button = rules::MouseInput::left; rules::is_button(button);
             button = static_cast<rules::MouseInput>(static_cast<unsigned>(button) + 1)) {
            const std::size_t slot = rules::mouse_slot(button);
            if ((stroke.state & rules::button_up_bit(button)) != 0 && unsent.test(slot)) {
                unsent.reset(slot);
                stroke.state = static_cast<std::uint16_t>(stroke.state & ~rules::button_up_bit(button));
            }
        }
        return stroke.state != 0 || before == 0 || stroke.x != 0 || stroke.y != 0 || stroke.rolling != 0 ||
               (stroke.flags & 0x01U) != 0;
    }

    // An event that did not reach the system: a press is noted, so that its release is not sent; a
    // release is kept as what stays down.
    void not_carried_out(const rules::Event& event) {
        // A release for the host that is not carried out leaves nothing down at the system.
        const bool releases = event.destination != rules::Destination::host;
        if (event.destination != rules::Destination::inject && event.device == fed_.device &&
            ((fed_.keyboard != nullptr && codec::keyboard_stroke(*fed_.keyboard) == event.keyboard) ||
             (fed_.mouse != nullptr && codec::mouse_stroke(*fed_.mouse) == event.mouse))) {
            outcome_.fed_record_lost = true;
        }
        if (is_keyboard_device(event.device) != 0) {
            not_gone(event.device, event.keyboard, releases);
        } else {
            not_gone(event.device, event.mouse, releases);
        }
    }

    void not_gone(std::int32_t device, const codec::KeyboardStroke& stroke, bool releases) {
        const auto slot = rules::key_slot_of(stroke);
        const auto index = static_cast<std::size_t>(device);
        if ((stroke.state & rules::key_up_bit) == 0) {
            // A refused repeat of a key already down at the system leaves it down there.
            if (slot && !session_.rules.sent_down[index].test(*slot)) {
                session_.rules.unsent[index].set(*slot);
            }
        } else if (releases) {
            QueuedStroke entry;
            entry.device = device;
            entry.keyboard = stroke;
            left_down(entry);
        }
    }

    void not_gone(std::int32_t device, const codec::MouseStroke& stroke, bool releases) {
        rules::HeldInput& unsent = session_.rules.unsent[static_cast<std::size_t>(device)];
        std::uint16_t up_bits = 0;
        for (auto button = rules::MouseInput::left; rules::is_button(button);
             button = static_cast<rules::MouseInput>(static_cast<unsigned>(button) + 1)) {
            if ((stroke.state & rules::button_down_bit(button)) != 0 &&
                !session_.rules.sent_down[static_cast<std::size_t>(device)].test(rules::mouse_slot(button))) {
                unsent.set(rules::mouse_slot(button));
            }
            up_bits = static_cast<std::uint16_t>(up_bits | (stroke.state & rules::button_up_bit(button)));
        }
        if (up_bits != 0 && releases) {
            QueuedStroke entry;
            entry.device = device;
            entry.mouse.state = up_bits;
            entry.mouse.information = stroke.information;
            left_down(entry);
        }
    }

    void left_down(const QueuedStroke& entry) {
        const std::lock_guard state(session_.state_lock);
        session_.left_down.push_back(entry);
    }

    // A press that went clears what an earlier refusal noted of its key or button.
    void gone(std::int32_t device, const codec::KeyboardStroke& stroke) noexcept {
        const auto index = static_cast<std::size_t>(device);
        if (const auto slot = rules::key_slot_of(stroke)) {
            const bool down = (stroke.state & rules::key_up_bit) == 0;
            if (down) {
                session_.rules.unsent[index].reset(*slot);
            }
            session_.rules.sent_down[index].set(*slot, down);
        }
    }
    void gone(std::int32_t device, const codec::MouseStroke& stroke) noexcept {
        const auto index = static_cast<std::size_t>(device);
        for (auto button = rules::MouseInput::left; rules::is_button(button);
             button = static_cast<rules::MouseInput>(static_cast<unsigned>(button) + 1)) {
            const std::size_t slot = rules::mouse_slot(button);
            if ((stroke.state & rules::button_down_bit(button)) != 0) {
                session_.rules.unsent[index].reset(slot);
                session_.rules.sent_down[index].set(slot);
            }
            if ((stroke.state & rules::button_up_bit(button)) != 0) {
                session_.rules.sent_down[index].reset(slot);
            }
        }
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
            send(keyboard_run_, keyboard_devices_);
        }
        if (!mouse_run_.empty()) {
            send(mouse_run_, mouse_devices_);
        }
        return !outcome_.failure;
    }

    // One run in one send, the part the driver did not take offered again (delivery.hpp). What never
    // went is accounted for as not carried out.
    template <typename Record> void send(std::vector<Record>& run, std::vector<std::int32_t>& devices) {
        const Result<driver::SendResult> sent = send_retrying(context_, run.data(), run.size());
        const std::size_t own = own_index_;
        own_index_ = no_index;
        std::size_t went = 0;
        if (sent.failed()) {
            outcome_.failure = sent.failure();
        } else {
            const driver::SendResult& result = sent.value();
            went = static_cast<std::size_t>(std::min<std::uint64_t>(result.sent, run.size()));
            if (result.error != ERROR_SUCCESS || result.sent != run.size()) {
                outcome_.failure = windows_failure(
                    "Inject rules output", result.error != ERROR_SUCCESS ? result.error : ERROR_WRITE_FAULT);
                if (!result.counted) {
                    // The driver may have taken the rest: nothing more is known of it.
                    went = run.size();
                }
            }
        }
        if (own < run.size() && own >= went) {
            outcome_.fed_record_lost = true;
        }
        for (std::size_t i = 0; i < run.size(); ++i) {
            if constexpr (std::is_same_v<Record, driver::KeyboardInputRecord>) {
                if (i < went) {
                    gone(devices[i], codec::keyboard_stroke(run[i]));
                } else {
                    not_gone(devices[i], codec::keyboard_stroke(run[i]), true);
                }
            } else {
                if (i < went) {
                    gone(devices[i], codec::mouse_stroke(run[i]));
                } else {
                    not_gone(devices[i], codec::mouse_stroke(run[i]), true);
                }
            }
        }
        run.clear();
        devices.clear();
    }

    Session& session_;
    driver::DriverContext& context_;
    const FedRecord& fed_;
    std::vector<driver::KeyboardInputRecord>& keyboard_run_;
    std::vector<driver::MouseInputRecord>& mouse_run_;
    std::vector<std::int32_t>& keyboard_devices_;
    std::vector<std::int32_t>& mouse_devices_;
    OutputOutcome outcome_;
    static constexpr std::size_t no_index = SIZE_MAX;
    // Where the fed record itself is in the run not yet sent.
    std::size_t own_index_ = no_index;
    bool queued_ = false;
};

} // namespace

OutputOutcome carry_out(Session& session, driver::DriverContext& context,
                        std::span<const rules::Event> events, const FedRecord& fed) {
    QUARROW_ASSERT_HELD(session.io_lock);
    QUARROW_ASSERT_NOT_HELD(session.state_lock);
    Output output(session, context, fed);
    for (const rules::Event& event : events) {
        // After a failed send the rest is only accounted for.
        (void)output.take(event);
    }
    return output.finish();
}

} // namespace quarrow::capture
