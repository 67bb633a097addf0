// Conditions on the application in front: a section's "when" and its "application_layers".
//
//     "when": {"exe": "Code.exe", "title": "*.py - *"}            every member must hold
//     "when": {"any": [{"exe": "wt.exe"}, {"class": "ConsoleWindowClass"}]}
//     "when": {"not": {"exe": "game.exe"}}
//     "application_layers": [{"layer": "terminal", "when": {...}}]

#include "rules/document_parse.hpp"

#include <utility>

namespace quarrow::rules {
namespace {

using json = nlohmann::json;

constexpr const char* condition_members = "\"exe\", \"path\", \"class\", \"title\", \"not\" or \"any\"";

Condition::Kind pattern_kind(std::string_view key) {
    return key == "exe"     ? Condition::Kind::exe
           : key == "path"  ? Condition::Kind::path
           : key == "class" ? Condition::Kind::window_class
                            : Condition::Kind::title;
}

} // namespace

bool DocumentParser::add_condition(Section& section, Condition condition, const Where& pointer,
                                   std::uint16_t& index) {
    if (section.conditions.size() >= max_section_conditions) {
        return fail(pointer,
                    "too many conditions in one section; at most " + std::to_string(max_section_conditions));
    }
    index = static_cast<std::uint16_t>(section.conditions.size());
    section.conditions.push_back(std::move(condition));
    return true;
}

bool DocumentParser::parse_condition(const json& value, const Where& pointer, Section& section,
                                     std::uint16_t& index, json& normalized, std::size_t depth) {
    if (!value.is_object()) {
        return fail(pointer, "expected a condition object with " + std::string(condition_members));
    }
    if (depth > max_condition_depth) {
        return fail(pointer, "conditions nest at most " + std::to_string(max_condition_depth) + " deep");
    }
    Condition all;
    normalized = json::object();
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        const Where at = pointer_to(pointer, key);
        std::uint16_t child = 0;
        if (key == "exe" || key == "path" || key == "class" || key == "title") {
            if (!member->is_string() ||
                member->get_ref<const std::string&>().size() > max_condition_pattern) {
                return fail(at, "expected a pattern of at most " + std::to_string(max_condition_pattern) +
                                    " bytes ('*' any run, '?' any character)");
            }
            const std::string& pattern = member->get_ref<const std::string&>();
            if (pattern.empty() && key != "title") {
                warn(at, "never holds: an empty pattern matches no " +
                             std::string(key == "class" ? "window class" : "process"));
            } else if (key == "exe" && pattern.find_first_of("\\/") != std::string::npos) {
                warn(at, "never holds: a name has no folder; \"path\" matches folders");
            }
            title_conditions_ = title_conditions_ || key == "title";
            Condition leaf;
            leaf.kind = pattern_kind(key);
            leaf.pattern = pattern;
            if (!add_condition(section, std::move(leaf), at, child)) {
                return false;
            }
            normalized[key] = pattern;
        } else if (key == "not") {
            Condition negation;
            negation.kind = Condition::Kind::negation;
            std::uint16_t inner = 0;
            json normalized_inner;
            if (!parse_condition(*member, at, section, inner, normalized_inner, depth + 1)) {
                return false;
            }
            negation.children.push_back(inner);
            if (!add_condition(section, std::move(negation), at, child)) {
                return false;
            }
            normalized[key] = std::move(normalized_inner);
        } else if (key == "any") {
            if (!member->is_array() || member->size() > max_any_conditions) {
                return fail(at, "expected an array of at most " + std::to_string(max_any_conditions) +
                                    " conditions");
            }
            if (member->empty()) {
                warn(at, "never holds: none of no conditions can hold");
            }
            Condition any;
            any.kind = Condition::Kind::any;
            json normalized_any = json::array();
            for (std::size_t i = 0; i < member->size(); ++i) {
                std::uint16_t inner = 0;
                json normalized_inner;
                if (!parse_condition((*member)[i], pointer_to(at, i), section, inner, normalized_inner,
                                     depth + 1)) {
                    return false;
                }
                any.children.push_back(inner);
                normalized_any.push_back(std::move(normalized_inner));
            }
            if (!add_condition(section, std::move(any), at, child)) {
                return false;
            }
            normalized[key] = std::move(normalized_any);
        } else {
            return fail(at, "unknown member; expected " + std::string(condition_members));
        }
        all.children.push_back(child);
    }
    if (all.children.size() == 1) {
        index = all.children.front();
        return true;
    }
    return add_condition(section, std::move(all), pointer, index);
}

bool DocumentParser::parse_application_layers(const json& value, const Where& pointer, Section& section,
                                              json& normalized) {
    if (!value.is_array() || value.size() > max_application_layers) {
        return fail(pointer, "expected an array of at most " + std::to_string(max_application_layers) +
                                 " objects with \"layer\" and \"when\"");
    }
    normalized = json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
        const json& entry = value[i];
        const Where at = pointer_to(pointer, i);
        if (!entry.is_object()) {
            return fail(at, "expected an object with \"layer\" and \"when\"");
        }
        for (auto member = entry.begin(); member != entry.end(); ++member) {
            if (member.key() != "layer" && member.key() != "when") {
                return fail(pointer_to(at, member.key()), "unknown member; expected \"layer\" or \"when\"");
            }
        }
        const auto layer = entry.find("layer");
        if (layer == entry.end()) {
            return fail(pointer_to(at, "layer"), "required: the layer active while the condition holds");
        }
        const auto when = entry.find("when");
        if (when == entry.end()) {
            return fail(pointer_to(at, "when"), "required: the condition on the application in front");
        }
        ApplicationLayer application;
        if (!parse_layer_name(*layer, pointer_to(at, "layer"), section, false, application.layer)) {
            return false;
        }
        json normalized_when;
        if (!parse_condition(*when, pointer_to(at, "when"), section, application.condition,
                             normalized_when)) {
            return false;
        }
        section.application_layers.push_back(application);
        normalized.push_back(
            json{{"layer", section.layer_names[application.layer]}, {"when", std::move(normalized_when)}});
    }
    return true;
}

} // namespace quarrow::rules
