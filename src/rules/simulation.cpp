#include "rules/simulation.hpp"

#include "codec/device_numbers.hpp"
#include "codec/stroke_json.hpp"
#include "rules/document.hpp"
#include "rules/document_model.hpp"
#include "rules/document_parse.hpp"
#include "rules/engine.hpp"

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

class Simulation {
public:
    Result<json> run(const json& arguments);

private:
    std::optional<Failure> record(std::span<const Event> events, std::int64_t time_us);
    std::optional<Failure> attach(std::int32_t device, const std::string& hardware_id, std::int64_t time_us);
    std::optional<Failure> timers_until(std::int64_t time_us);

    std::optional<Engine> engine_;
    std::vector<bool> attached_ = std::vector<bool>(21, false);
    json events_ = json::array();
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

Result<json> Simulation::run(const json& arguments) {
    const json* rules = nullptr;
    const json* devices = nullptr;
    const json* input = nullptr;
    const json* until = nullptr;
    for (auto member = arguments.begin(); member != arguments.end(); ++member) {
        const std::string& key = member.key();
        if (key == "rules") {
            rules = &*member;
        } else if (key == "devices") {
            devices = &*member;
        } else if (key == "input") {
            input = &*member;
        } else if (key == "until") {
            until = &*member;
        } else {
            return refused(pointer_to("", key),
                           "unknown member; expected \"rules\", \"devices\", \"input\" or \"until\"");
        }
    }
    if (rules == nullptr) {
        return refused("/rules", "required: the rules document");
    }
    if (input == nullptr || !input->is_array() || input->size() > max_input) {
        return refused("/input",
                       "expected an array of at most " + std::to_string(max_input) + " timed inputs");
    }
    std::vector<DeviceDescription> listed;
    if (devices != nullptr) {
        if (!devices->is_array() || devices->size() > 20) {
            return refused("/devices", "expected an array of at most 20 devices");
        }
        for (std::size_t i = 0; i < devices->size(); ++i) {
            const json& entry = (*devices)[i];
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
    }
    std::optional<std::int64_t> end;
    if (until != nullptr) {
        end = milliseconds(*until);
        if (!end) {
            return refused("/until", "expected whole milliseconds, 0 to " + std::to_string(max_time_ms));
        }
    }
    Result<ParsedRules> parsed = devices != nullptr
                                     ? parse_rules(*rules, std::span<const DeviceDescription>(listed))
                                     : parse_rules(*rules);
    if (parsed.failed()) {
        return below("/rules", std::move(parsed.failure()));
    }
    json warnings = json::array();
    std::size_t warnings_left_out = 0;
    for (const std::string& warning : parsed.value().warnings) {
        warnings.push_back("/rules" + warning);
    }
    engine_.emplace(parsed.value().document);
    for (const DeviceDescription& description : listed) {
        if (auto refusal = attach(description.device, description.hardware_id, 0)) {
            return std::move(*refusal);
        }
    }
    std::int64_t last = 0;
    for (std::size_t i = 0; i < input->size(); ++i) {
        const json& entry = (*input)[i];
        const std::string at = "/input/" + std::to_string(i);
        if (!entry.is_object()) {
            return refused(at, "expected a timed input object");
        }
        auto time_member = entry.find("time");
        if (time_member == entry.end()) {
            return refused(at + "/time", "required: the time in milliseconds");
        }
        const auto time = milliseconds(*time_member);
        if (!time || *time < last) {
            return refused(at + "/time", "expected whole milliseconds, not before the input before it");
        }
        last = *time;
        const std::int64_t time_us = *time * 1000;
        std::optional<std::int32_t> device;
        const json* keyboard = nullptr;
        const json* mouse = nullptr;
        const json* replacement = nullptr;
        bool release_everything = false;
        std::size_t kinds = 0;
        for (auto member = entry.begin(); member != entry.end(); ++member) {
            const std::string& key = member.key();
            if (key == "time") {
                continue;
            }
            if (key == "device") {
                device = device_number(*member);
                if (!device) {
                    return refused(at + "/device", "expected a device number, 1 to 20");
                }
            } else if (key == "keyboard") {
                keyboard = &*member;
                ++kinds;
            } else if (key == "mouse") {
                mouse = &*member;
                ++kinds;
            } else if (key == "rules") {
                replacement = &*member;
                ++kinds;
            } else if (key == "release_all") {
                if (!member->is_boolean() || !member->get<bool>()) {
                    return refused(at + "/release_all", "expected true");
                }
                release_everything = true;
                ++kinds;
            } else {
                return refused(pointer_to(at, key),
                               "unknown member; expected \"time\", \"device\" and one of \"keyboard\", "
                               "\"mouse\", \"rules\" or \"release_all\"");
            }
        }
        if (kinds != 1) {
            return refused(at, "expected one of \"keyboard\", \"mouse\", \"rules\" or \"release_all\"");
        }
        if (auto refusal = timers_until(time_us)) {
            return std::move(*refusal);
        }
        if (keyboard != nullptr || mouse != nullptr) {
            if (!device) {
                return refused(at + "/device", "required: the device of the stroke");
            }
            const bool is_keyboard = codec::is_keyboard_device(*device);
            if (is_keyboard != (keyboard != nullptr)) {
                return refused(at + (keyboard != nullptr ? "/keyboard" : "/mouse"),
                               "device " + std::to_string(*device) + " is a " +
                                   (is_keyboard ? "keyboard" : "mouse"));
            }
            if (!attached_[static_cast<std::size_t>(*device)]) {
                if (auto refusal = attach(*device, std::string(), time_us)) {
                    return std::move(*refusal);
                }
            }
            std::span<const Event> events;
            if (keyboard != nullptr) {
                codec::KeyboardStroke stroke{};
                if (const Result<void> read = codec::keyboard_stroke_from_json(*keyboard, stroke);
                    read.failed()) {
                    return refused(at + "/keyboard", read.failure().text);
                }
                events = engine_->feed(*device, stroke, time_us);
            } else {
                codec::MouseStroke stroke{};
                if (const Result<void> read = codec::mouse_stroke_from_json(*mouse, stroke); read.failed()) {
                    return refused(at + "/mouse", read.failure().text);
                }
                events = engine_->feed(*device, stroke, time_us);
            }
            if (auto refusal = record(events, time_us)) {
                return std::move(*refusal);
            }
            continue;
        }
        if (device) {
            return refused(at + "/device", "only strokes have a device");
        }
        if (release_everything) {
            if (auto refusal = record(engine_->release_all(time_us), time_us)) {
                return std::move(*refusal);
            }
            continue;
        }
        Result<ParsedRules> next = parse_rules(*replacement);
        if (next.failed()) {
            return below(at + "/rules", std::move(next.failure()));
        }
        const std::string replacement_at = at + "/rules";
        for (const std::string& warning : next.value().warnings) {
            // Every document's warnings are bounded, and so are those of all the documents together.
            if (warnings.size() < max_warnings) {
                warnings.push_back(replacement_at + warning);
            } else {
                ++warnings_left_out;
            }
        }
        if (auto refusal = record(engine_->replace(next.value().document, time_us), time_us)) {
            return std::move(*refusal);
        }
    }
    if (end && *end < last) {
        return refused("/until", "expected a time not before the last input");
    }
    if (auto refusal = timers_until(end ? *end * 1000 : std::numeric_limits<std::int64_t>::max())) {
        return std::move(*refusal);
    }
    if (warnings_left_out > 0) {
        warnings.push_back("/input: " + std::to_string(warnings_left_out) +
                           " more warnings of replacements left out (at most " +
                           std::to_string(max_warnings) + " are listed)");
    }
    json result = json::object();
    result["events"] = std::move(events_);
    result["warnings"] = std::move(warnings);
    return result;
}

} // namespace

Result<json> simulate(const json& arguments) {
    Simulation simulation;
    return simulation.run(arguments);
}

} // namespace quarrow::rules
