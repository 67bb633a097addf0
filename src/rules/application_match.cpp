#include "rules/application_match.hpp"

#include "rules/text_pattern.hpp"

namespace quarrow::rules {
namespace {

enum class Truth : std::uint8_t { no, yes, unknown };

Truth compare(const std::string& pattern, const Focus& focus,
              const std::optional<std::string>& text) noexcept {
    if (!focus.window) {
        return Truth::no;
    }
    if (!text) {
        return Truth::unknown;
    }
    return pattern_matches(pattern, *text) ? Truth::yes : Truth::no;
}

// Three-valued: "all" is no when a child is no, else unknown when one is unknown; "any" the other way.
Truth evaluate(const Section& section, std::uint16_t index, const Focus& focus) noexcept {
    const Condition& condition = section.conditions[index];
    switch (condition.kind) {
    case Condition::Kind::exe:
        return compare(condition.pattern, focus, focus.exe);
    case Condition::Kind::path:
        return compare(condition.pattern, focus, focus.path);
    case Condition::Kind::window_class:
        return compare(condition.pattern, focus, focus.window_class);
    case Condition::Kind::title:
        return compare(condition.pattern, focus, focus.title);
    case Condition::Kind::negation: {
        const Truth inner = evaluate(section, condition.children.front(), focus);
        return inner == Truth::unknown ? Truth::unknown : inner == Truth::yes ? Truth::no : Truth::yes;
    }
    case Condition::Kind::all:
    case Condition::Kind::any: {
        const bool all = condition.kind == Condition::Kind::all;
        bool unknown = false;
        for (const std::uint16_t child : condition.children) {
            const Truth truth = evaluate(section, child, focus);
            if (truth == (all ? Truth::no : Truth::yes)) {
                return truth;
            }
            unknown = unknown || truth == Truth::unknown;
        }
        return unknown ? Truth::unknown : all ? Truth::yes : Truth::no;
    }
    }
    return Truth::unknown;
}

} // namespace

bool condition_holds(const Section& section, std::uint16_t condition, const Focus& focus) noexcept {
    return condition == no_condition || evaluate(section, condition, focus) == Truth::yes;
}

std::uint64_t focus_mask(const Section& section, const Focus& focus) noexcept {
    std::uint64_t mask = condition_holds(section, section.when, focus) ? section_active_bit : 0;
    for (std::size_t i = 0; i < section.application_layers.size(); ++i) {
        if (condition_holds(section, section.application_layers[i].condition, focus)) {
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask;
}

} // namespace quarrow::rules
