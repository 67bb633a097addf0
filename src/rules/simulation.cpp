#include "rules/simulation.hpp"

#include "codec/device_numbers.hpp"
#include "codec/stroke_json.hpp"
#include "rules/document.hpp"
#include "rules/document_model.hpp"
#include "rules/document_parse.hpp"
#include "rules/engine.hpp"
#include "rules/focus.hpp"
#include "rules/held_input.hpp"
#include "rules/panic_chord.hpp"

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quarrow::rules {
namespace {

using json = nlohmann::json;

inline constexpr std::size_t max_input = 10000;
inline constexpr std::size_t max_events = 100000;
inline constexpr std::int64_t max_time_ms = 1000000000; // about eleven days

Failure refused(const std::string& pointer, const std::string& text) {
    return invalid_parameter(pointer + ": " + text);
}

// A document's refusal, its pointer put below `prefix`.
Failure below(const std::string& prefix, Failure refusal) {
    if (!refusal.text.empty() && refusal.text[0] == '/') {
        refusal.text = prefix + refusal.text;
    } else {
        refusal.text = prefix + ": " + refusal.text;
    }
    return refusal;
}

std::optional<std::int64_t> milliseconds(const json& value) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(max_time_ms) ? std::optional<std::int64_t>(number)
                                                                 : std::nullopt;
    }
    const auto number = value.get<std::int64_t>();
    return number >= 0 && number <= max_time_ms ? std::optional<std::int64_t>(number) : std::nullopt;
}

std::optional<std::int32_t> device_number(const json& value) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    const auto number =
        value.is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), 100))
            : value.get<std::int64_t>();
    return codec::is_valid_device(static_cast<std::int32_t>(number))
               ? std::optional<std::int32_t>(static_cast<std::int32_t>(number))
               : std::nullopt;
}

// The arguments, read and checked; the rules document and the timeline's entries are still JSON.
struct Arguments {
    const json* rules = nullptr;
    // Null when the request lists no devices: the document then parses without a device list.
    const json* devices = nullptr;
    std::vector<DeviceDescription> listed;
    const json* input = nullptr;
    std::optional<std::int64_t> end_ms;
};

// The "devices" list: each device once, with its hardware ID.
Result<std::vector<DeviceDescription>> read_devices(const json& devices) {
    if (!devices.is_array() || devices.size() > 20) {
        return refused("/devices", "expected an array of at most 20 devices");
    }
    std::vector<DeviceDescription> listed;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const json& entry = devices[i];
        const std::string at = "/devices/" + std::to_string(i);
        if (!entry.is_object()) {
            return refused(at, "expected {\"device\": number, \"hardware_id\": text}");
        }
        DeviceDescription description;
        for (auto member = entry.begin(); member != entry.end(); ++member) {
            if (member.key() == "device") {
                const auto device = device_number(*member);
                if (!device) {
                    return refused(at + "/device", "expected a device number, 1 to 20");
                }
                description.device = *device;
            } else if (member.key() == "hardware_id") {
                if (!member->is_string()) {
                    return refused(at + "/hardware_id", "expected a text");
                }
                description.hardware_id = member->get<std::string>();
            } else {
                return refused(pointer_to(at, member.key()),
                               "unknown member; expected \"device\" or \"hardware_id\"");
            }
        }
        if (description.device == 0) {
            return refused(at + "/device", "required: the device number");
        }
        for (const DeviceDescription& earlier : listed) {
            if (earlier.device == description.device) {
                return refused(at + "/device", "device " + std::to_string(description.device) + " twice");
            }
        }
        listed.push_back(std::move(description));
    }
    return listed;
}

// The members of the arguments, in the order in which their faults are answered.
Result<Arguments> read_arguments(const json& arguments) {
    Arguments read;
    const json* until = nullptr;
    for (auto member = arguments.begin(); member != arguments.end(); ++member) {
        const std::string& key = member.key();
        if (key == "rules") {
            read.rules = &*member;
        } else if (key == "devices") {
            read.devices = &*member;
        } else if (key == "input") {
            read.input = &*member;
        } else if (key == "until") {
            until = &*member;
        } else {
            return refused(pointer_to("", key),
                           "unknown member; expected \"rules\", \"devices\", \"input\" or \"until\"");
        }
    }
    if (read.rules == nullptr) {
        return refused("/rules", "required: the rules document");
    }
    if (read.input == nullptr || !read.input->is_array() || read.input->size() > max_input) {
        return refused("/input",
                       "expected an array of at most " + std::to_string(max_input) + " timed inputs");
    }
    if (read.devices != nullptr) {
        Result<std::vector<DeviceDescription>> listed = read_devices(*read.devices);
        if (listed.failed()) {
            return std::move(listed.failure());
        }
        read.listed = std::move(listed.value());
    }
    if (until != nullptr) {
        read.end_ms = milliseconds(*until);
        if (!read.end_ms) {
            return refused("/until", "expected whole milliseconds, 0 to " + std::to_string(max_time_ms));
        }
    }
    return read;
}

// One entry of the timeline, read and checked on its own: its time and its one kind of input. Whether
// a stroke's device fits the stroke, and the stroke or document itself, are checked as it is played.
struct TimedInput {
    std::string at; // its pointer, "/input/N"
    std::int64_t time_ms = 0;
    std::optional<std::int32_t> device;
    const json* keyboard = nullptr;
    const json* mouse = nullptr;
    const json* replacement = nullptr;
    const json* focus = nullptr;
    bool release_everything = false;
};

// `previous_ms` is the time of the entry before it, which it may not precede.
Result<TimedInput> read_timed_input(const json& entry, std::size_t index, std::int64_t previous_ms) {
    TimedInput read;
    read.at = "/input/" + std::to_string(index);
    const std::string& at = read.at;
    if (!entry.is_object()) {
        return refused(at, "expected a timed input object");
    }
    auto time_member = entry.find("time");
    if (time_member == entry.end()) {
        return refused(at + "/time", "required: the time in milliseconds");
    }
    const auto time = milliseconds(*time_member);
    if (!time || *time < previous_ms) {
        return refused(at + "/time", "expected whole milliseconds, not before the input before it");
    }
    read.time_ms = *time;
    std::size_t kinds = 0;
    for (auto member = entry.begin(); member != entry.end(); ++member) {
        const std::string& key = member.key();
        if (key == "time") {
            continue;
        }
        if (key == "device") {
            read.device = device_number(*member);
            if (!read.device) {
                return refused(at + "/device", "expected a device number, 1 to 20");
            }
        } else if (key == "keyboard") {
            read.keyboard = &*member;
            ++kinds;
        } else if (key == "mouse") {
            read.mouse = &*member;
            ++kinds;
        } else if (key == "rules") {
            read.replacement = &*member;
            ++kinds;
        } else if (key == "release_all") {
            if (!member->is_boolean() || !member->get<bool>()) {
                return refused(at + "/release_all", "expected true");
            }
            read.release_everything = true;
            ++kinds;
        } else if (key == "focus") {
            read.focus = &*member;
            ++kinds;
        } else {
            return refused(pointer_to(at, key),
                           "unknown member; expected \"time\", \"device\" and one of \"keyboard\", "
                           "\"mouse\", \"rules\", \"release_all\" or \"focus\"");
        }
    }
    if (kinds != 1) {
        return refused(at,
                       "expected one of \"keyboard\", \"mouse\", \"rules\", \"release_all\" or \"focus\"");
    }
    return read;
}

class Simulation {
public:
    Result<json> run(const json& arguments);

private:
    std::optional<Failure> start(const Arguments& arguments);
    std::optional<Failure> play(const TimedInput& input);
    std::optional<Failure> play_stroke(const TimedInput& input, std::int64_t time_us);
    std::optional<Failure> record(std::span<const Event> events, std::int64_t time_us);
    std::optional<Failure> attach(std::int32_t device, const std::string& hardware_id, std::int64_t time_us);
    std::optional<Failure> timers_until(std::int64_t time_us);

    std::optional<Engine> engine_;
    std::vector<bool> attached_ = std::vector<bool>(21, false);
    // What each device holds down, as its strokes show: the panic chord is matched on it.
    std::array<HeldInput, 21> held_{};
    json events_ = json::array();
    json warnings_ = json::array();
    std::size_t warnings_left_out_ = 0;
};

std::optional<Failure> Simulation::record(std::span<const Event> events, std::int64_t time_us) {
    for (const Event& event : events) {
        if (events_.size() >= max_events) {
            return invalid_parameter("The simulation emitted more than " + std::to_string(max_events) +
                                     " events");
        }
        json entry = json::object();
        entry["device"] = event.device;
        if (codec::is_keyboard_device(event.device)) {
            entry["keyboard"] = codec::keyboard_stroke_to_json(event.keyboard);
        } else {
            entry["mouse"] = codec::mouse_stroke_to_json(event.mouse);
        }
        entry["time"] = time_us / 1000;
        entry["what"] = event.destination == Destination::inject ? "inject"
                        : event.destination == Destination::host ? "host"
                                                                 : "pass";
        events_.push_back(std::move(entry));
    }
    return std::nullopt;
}

std::optional<Failure> Simulation::attach(std::int32_t device, const std::string& hardware_id,
                                          std::int64_t time_us) {
    attached_[static_cast<std::size_t>(device)] = true;
    return record(engine_->attach(DeviceDescription{device, hardware_id}, time_us), time_us);
}

std::optional<Failure> Simulation::timers_until(std::int64_t time_us) {
    while (const auto deadline = engine_->next_deadline()) {
        if (*deadline > time_us) {
            break;
        }
        if (auto refusal = record(engine_->advance(*deadline), *deadline)) {
            return refusal;
        }
    }
    return std::nullopt;
}

// The engine of the document, with the listed devices attached at time 0.
std::optional<Failure> Simulation::start(const Arguments& arguments) {
    Result<ParsedRules> parsed =
        arguments.devices != nullptr
            ? parse_rules(*arguments.rules, std::span<const DeviceDescription>(arguments.listed))
            : parse_rules(*arguments.rules);
    if (parsed.failed()) {
        return below("/rules", std::move(parsed.failure()));
    }
    for (const std::string& warning : parsed.value().warnings) {
        warnings_.push_back("/rules" + warning);
    }
    engine_.emplace(parsed.value().document);
    for (const DeviceDescription& description : arguments.listed) {
        if (auto refusal = attach(description.device, description.hardware_id, 0)) {
            return refusal;
        }
    }
    return std::nullopt;
}

// The timers due by the entry's time, then the entry itself.
std::optional<Failure> Simulation::play(const TimedInput& input) {
    const std::int64_t time_us = input.time_ms * 1000;
    if (auto refusal = timers_until(time_us)) {
        return refusal;
    }
    if (input.keyboard != nullptr || input.mouse != nullptr) {
        return play_stroke(input, time_us);
    }
    if (input.device) {
        return refused(input.at + "/device", "only strokes have a device");
    }
    if (input.release_everything) {
        return record(engine_->release_all(time_us), time_us);
    }
    if (input.focus != nullptr) {
        // The window in front from now on; it emits nothing.
        Result<Focus> front = focus_from_json(*input.focus, input.at + "/focus");
        if (front.failed()) {
            return std::move(front.failure());
        }
        engine_->set_focus(front.value());
        return std::nullopt;
    }
    const std::string replacement_at = input.at + "/rules";
    Result<ParsedRules> next = parse_rules(*input.replacement);
    if (next.failed()) {
        return below(replacement_at, std::move(next.failure()));
    }
    for (const std::string& warning : next.value().warnings) {
        // Every document's warnings are bounded, and so are those of all the documents together.
        if (warnings_.size() < max_warnings) {
            warnings_.push_back(replacement_at + warning);
        } else {
            ++warnings_left_out_;
        }
    }
    return record(engine_->replace(next.value().document, time_us), time_us);
}

// A stroke of its device, which is attached with no hardware ID when the request did not list it.
std::optional<Failure> Simulation::play_stroke(const TimedInput& input, std::int64_t time_us) {
    const std::string& at = input.at;
    if (!input.device) {
        return refused(at + "/device", "required: the device of the stroke");
    }
    const std::int32_t device = *input.device;
    const bool is_keyboard = device <= 10;
    if (is_keyboard != (input.keyboard != nullptr)) {
        return refused(at + (input.keyboard != nullptr ? "/keyboard" : "/mouse"),
                       "device " + std::to_string(device) + " is a " + (is_keyboard ? "keyboard" : "mouse"));
    }
    if (!attached_[static_cast<std::size_t>(device)]) {
        if (auto refusal = attach(device, std::string(), time_us)) {
            return refusal;
        }
    }
    std::span<const Event> events;
    if (input.keyboard != nullptr) {
        codec::KeyboardStroke stroke{};
        if (const Result<void> read = codec::keyboard_stroke_from_json(*input.keyboard, stroke);
            read.failed()) {
            return refused(at + "/keyboard", read.failure().text);
        }
        // The panic chord is matched before the rules see the stroke, as the capture thread matches it.
        const std::shared_ptr<const Document>& document = engine_->document();
        if (document && completes_panic_chord(document->panic_chord, held_, device, stroke)) {
            if (auto refusal = record(engine_->panic(device, stroke, time_us), time_us)) {
                return refusal;
            }
            // The stroke of a device with rules is among the chord's events.
            events = engine_->has_rules(device) ? std::span<const Event>()
                                                : engine_->feed(device, stroke, time_us);
        } else {
            events = engine_->feed(device, stroke, time_us);
        }
        note_held(held_[static_cast<std::size_t>(device)], stroke);
    } else {
        codec::MouseStroke stroke{};
        if (const Result<void> read = codec::mouse_stroke_from_json(*input.mouse, stroke); read.failed()) {
            return refused(at + "/mouse", read.failure().text);
        }
        events = engine_->feed(device, stroke, time_us);
    }
    return record(events, time_us);
}

// Validation of the arguments, the engine with its listed devices, the timeline entry by entry (each
// read, then played), and the timers that remain due by "until" (all of them without it).
Result<json> Simulation::run(const json& arguments) {
    const Result<Arguments> read = read_arguments(arguments);
    if (read.failed()) {
        return read.failure();
    }
    if (auto refusal = start(read.value())) {
        return std::move(*refusal);
    }
    const json& input = *read.value().input;
    std::int64_t last_ms = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const Result<TimedInput> entry = read_timed_input(input[i], i, last_ms);
        if (entry.failed()) {
            return entry.failure();
        }
        last_ms = entry.value().time_ms;
        if (auto refusal = play(entry.value())) {
            return std::move(*refusal);
        }
    }
    const std::optional<std::int64_t>& end_ms = read.value().end_ms;
    if (end_ms && *end_ms < last_ms) {
        return refused("/until", "expected a time not before the last input");
    }
    if (auto refusal = timers_until(end_ms ? *end_ms * 1000 : std::numeric_limits<std::int64_t>::max())) {
        return std::move(*refusal);
    }
    if (warnings_left_out_ > 0) {
        warnings_.push_back("/input: " + std::to_string(warnings_left_out_) +
                            " more warnings of replacements left out (at most " +
                            std::to_string(max_warnings) + " are listed)");
    }
    json result = json::object();
    result["events"] = std::move(events_);
    result["warnings"] = std::move(warnings_);
    return result;
}

} // namespace

Result<json> simulate(const json& arguments) {
    Simulation simulation;
    return simulation.run(arguments);
}

} // namespace quarrow::rules
