// The operations on the rules that the capture thread applies: "set_rules", "get_rules",
// "clear_rules", "confirm_rules" and "rules_state". A document is checked whole before a context is created,
// so a refused document changes nothing at all.

#include "bridge/arguments.hpp"
#include "bridge/envelope.hpp"
#include "bridge/operations.hpp"
#include "bridge/operations_context.hpp"
#include "capture/context.hpp"
#include "errors/last_error.hpp"
#include "rules/document.hpp"
#include "rules/document_model.hpp"
#include "rules/document_parse.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quarrow::bridge::operations {

using nlohmann::json;

namespace {

inline constexpr std::int64_t max_trial_ms = 600000; // ten minutes

// "trial_ms" of "set_rules": nothing when it is absent.
Result<std::optional<std::int64_t>> read_trial(const json& arguments) {
    const auto member = arguments.find("trial_ms");
    if (member == arguments.end()) {
        return std::optional<std::int64_t>();
    }
    std::int64_t value = 0;
    if (member->is_number_unsigned()) {
        const auto number = member->get<std::uint64_t>();
        value = number > static_cast<std::uint64_t>(max_trial_ms) ? max_trial_ms + 1
                                                                  : static_cast<std::int64_t>(number);
    } else if (member->is_number_integer()) {
        value = member->get<std::int64_t>();
    } else {
        value = -1;
    }
    if (value < 1 || value > max_trial_ms) {
        return invalid_parameter("trial_ms: expected whole milliseconds, 1 to " +
                                 std::to_string(max_trial_ms));
    }
    return std::optional<std::int64_t>(value);
}

} // namespace

static_assert(rules::max_normalized_length + sizeof(R"({"ok":true,"result":{"rules":}})") <=
                  max_response_length,
              "the normalized rules fit the answer of \"get_rules\"");

Answer set_rules(BridgeSession& session, const json& arguments) {
    Result<const json*> member = read_member(arguments, "rules");
    if (member.failed()) {
        return std::move(member.failure());
    }
    Result<std::optional<std::int64_t>> trial = read_trial(arguments);
    if (trial.failed()) {
        return std::move(trial.failure());
    }
    // "sections": true asks which present device each section took; without it the answer is as it was.
    bool with_sections = false;
    if (const auto sections = arguments.find("sections"); sections != arguments.end()) {
        if (!sections->is_boolean()) {
            return invalid_parameter("Expected true or false for \"sections\"");
        }
        with_sections = sections->get<bool>();
    }
    Result<rules::ParsedRules> checked = rules::parse_rules(*member.value());
    if (checked.failed()) {
        return std::move(checked.failure());
    }
    Result<capture::InterceptionContext> context = ensure_context(session);
    if (context.failed()) {
        return std::move(context.failure());
    }
    // The warnings name the sections that no device present now matches: the document is read again
    // with those devices. It was accepted once, so it is accepted again.
    const std::vector<rules::DeviceDescription> devices = capture::context_rules_devices(context.value());
    json result = json::object();
    result["warnings"] = json::array();
    if (with_sections) {
        result["sections"] = json::array();
    }
    if (errors::last_error_code() != 0) {
        return result;
    }
    Result<rules::ParsedRules> parsed =
        rules::parse_rules(*member.value(), std::span<const rules::DeviceDescription>(devices));
    rules::ParsedRules& document = parsed.failed() ? checked.value() : parsed.value();
    capture::context_set_rules(context.value(), document.document, trial.value());
    if (errors::last_error_code() != 0) {
        return result;
    }
    result["warnings"] = document.warnings;
    if (with_sections) {
        // The section that applies to each present device, as the capture thread matches them.
        json taken(json::value_t::array);
        for (std::size_t i = 0; i < document.document->sections.size(); ++i) {
            taken.push_back(json::array());
        }
        for (const rules::DeviceDescription& device : devices) {
            if (const auto section = rules::matching_section(*document.document, device)) {
                taken[*section].push_back(
                    json{{"device", device.device}, {"hardware_id", device.hardware_id}});
            }
        }
        result["sections"] = std::move(taken);
    }
    return result;
}

WrittenAnswer get_rules(BridgeSession& session, const json&) {
    Result<capture::InterceptionContext> context = ensure_context(session);
    if (context.failed()) {
        return std::move(context.failure());
    }
    const std::shared_ptr<const rules::Document> document = capture::context_get_rules(context.value());
    if (document == nullptr) {
        return std::string(R"({"rules":null})");
    }
    // The normalized text is kept written and bounded, so that this answer always fits a response.
    const std::string& text = rules::rules_text(*document);
    std::string result;
    result.reserve(text.size() + 11);
    result += R"({"rules":)";
    result += text;
    result += '}';
    return result;
}

Answer clear_rules(BridgeSession& session, const json&) {
    Result<capture::InterceptionContext> context = ensure_context(session);
    if (context.failed()) {
        return std::move(context.failure());
    }
    capture::context_set_rules(context.value(), nullptr);
    return json::object();
}

Answer confirm_rules(BridgeSession& session, const json&) {
    Result<capture::InterceptionContext> context = ensure_context(session);
    if (context.failed()) {
        return std::move(context.failure());
    }
    capture::context_keep_rules(context.value());
    return json::object();
}

Answer rules_state(BridgeSession& session, const json&) {
    Result<capture::InterceptionContext> context = ensure_context(session);
    if (context.failed()) {
        return std::move(context.failure());
    }
    const capture::ContextRulesState state = capture::context_rules_state(context.value());
    json result = json::object();
    result["suspended"] = state.suspended;
    if (state.trial_remaining_ms) {
        json trial = json::object();
        trial["remaining_ms"] = *state.trial_remaining_ms;
        result["trial"] = std::move(trial);
    } else {
        result["trial"] = nullptr;
    }
    return result;
}

} // namespace quarrow::bridge::operations
