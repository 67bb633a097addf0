#pragma once
// Carrying out what the rules engine answers: strokes injected as a device's input, strokes queued for
// the host as selected strokes are, and strokes passed on for the device's filter to decide. It runs with
// io_lock held and the driver present, on the capture thread and on a host's thread alike, and raises
// nothing but std::bad_alloc: a failed send comes back as a value.

#include "capture/session.hpp"
#include "driver/protocol.hpp"
#include "errors/result.hpp"
#include "rules/engine.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace quarrow::capture {

// The input record whose output is carried out, if any: its own stroke, passed or injected unchanged,
// goes to the system as the record exactly as it was read.
struct FedRecord {
    std::int32_t device = 0;
    const driver::KeyboardInputRecord* keyboard = nullptr;
    const driver::MouseInputRecord* mouse = nullptr;
};

struct OutputOutcome {
    // The first send that fell short after its tries (delivery.hpp): the driver's code (29 when it named
    // none), labelled "Inject rules output"; empty when every send went through. The events after a
    // failed send are not carried out: a press that did not go is noted in the rules' `unsent`, so that
    // its release is not sent either, and a release that did not go is kept in the session's
    // `left_down`.
    std::optional<Failure> failure;
    // A stroke for the host met full queues and went to the system instead: the capture thread ends
    // capture with 111 once the output is carried out.
    bool queues_full = false;
    // The fed record's own stroke was to go on unchanged (to the system or the host) and never did: the
    // capture thread counts it as undelivered input.
    bool fed_record_lost = false;
};

// The events in order. Consecutive strokes for the system of one family go to the driver in one send;
// before a stroke is queued, the strokes for the system before it are sent. A stroke for the host is
// queued with the next sequence number (notifying input_ready once the output is done), unless capture
// has stopped or the queues are full: then it goes to the system, as a selected stroke does after a stop.
// An event of a device number that was never given out is dropped.
OutputOutcome carry_out(Session& session, driver::DriverContext& context,
                        std::span<const rules::Event> events, const FedRecord& fed = {});

} // namespace quarrow::capture
