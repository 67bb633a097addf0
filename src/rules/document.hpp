#pragma once
// A rules document: device sections, each with its match, its layers of key rules and its combos;
// parsed from JSON, checked as a whole and normalized. docs/rules.md describes the document for users;
// docs/rules.schema.json is its JSON Schema.
//
//     auto parsed = quarrow::rules::parse_rules(json);
//     if (parsed.failed()) { ... parsed.failure().text ... }   // 87, "/devices/1/layers/nav/J: ..."
//     std::shared_ptr<const Document> rules = parsed.value().document;
//     for (const std::string& warning : parsed.value().warnings) { ... }
//
// Parsing raises nothing but std::bad_alloc: every fault of the document is a refusal value with code 87
// whose message starts with the JSON pointer of the faulty value, then ": " and what was expected.

#include "errors/result.hpp"
#include "rules/device_match.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarrow::rules {

// The parsed document, immutable once built; the engine reads it through a shared pointer, so one
// document may serve an engine that is being replaced and its successor. Its layout is the engine's
// business (document_model.hpp).
class Document;

struct ParsedRules {
    std::shared_ptr<const Document> document;
    // Findings that do not stop the document, each "<JSON pointer>: <text>": a rule an earlier one
    // shadows, a layer nothing reaches, a section no present device matches (only when the present
    // devices were given).
    std::vector<std::string> warnings;
};

// Checks the whole document and builds it. `present`, when given, are the devices present now: a
// section none of them matches is warned about.
Result<ParsedRules> parse_rules(const nlohmann::json& document,
                                std::optional<std::span<const DeviceDescription>> present = std::nullopt);

// The document in its normalized form: every default written out, key names canonical, every action
// an object, as compact JSON text with members in ascending order of their keys, at most
// max_normalized_length bytes. Parsing the normalized form gives the same document.
const std::string& rules_text(const Document& document);
// The same as a JSON value (tests and tools).
nlohmann::json rules_to_json(const Document& document);

} // namespace quarrow::rules
