// The JSON Schema of rules documents (docs/rules.schema.json) against the parser's tables: its actions,
// what each takes, its decisions and its limits are the parser's. What the schema accepts and the
// parser refuses, document by document, is checked by the package's tests (hosts/node/test/
// rules_schema.test.js) with a schema validator.

#include "rules/document.hpp"
#include "rules/document_model.hpp"
#include "rules/document_parse.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quarrow::rules {
namespace {

using nlohmann::json;

json schema() {
    std::ifstream file(std::string(QUARROW_SOURCE_DIR) + "/docs/rules.schema.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str());
}

// The variant of the schema's action that an object with `member` takes.
const json* variant_of(const json& definitions, std::string_view member) {
    for (const json& variant : definitions["action"]["oneOf"]) {
        if (variant.value("type", "") == "object" && variant["required"][0] == member) {
            return &variant;
        }
    }
    return nullptr;
}

TEST(RulesSchema, ItsActionsAreTheParsersAndTakeWhatTheParserTakes) {
    const json definitions = schema()["definitions"];
    std::set<std::string> in_schema;
    for (const json& variant : definitions["action"]["oneOf"]) {
        if (variant.value("type", "") == "object") {
            in_schema.insert(variant["required"][0].get<std::string>());
        }
    }
    in_schema.insert(definitions["tapHold"]["required"][0].get<std::string>());
    std::set<std::string> in_parser;
    for (const ActionName& name : action_names) {
        in_parser.emplace(name.member);
        SCOPED_TRACE(std::string(name.member));
        if (name.argument == ActionArgument::tap_hold) {
            EXPECT_EQ(definitions["tapHold"]["required"], json({name.member, "hold"}));
            continue;
        }
        const json* variant = variant_of(definitions, name.member);
        ASSERT_NE(variant, nullptr);
        const json& argument = (*variant)["properties"][std::string(name.member)];
        switch (name.argument) {
        case ActionArgument::chord:
            EXPECT_EQ(argument, json({{"$ref", "#/definitions/chord"}}));
            break;
        case ActionArgument::yes:
            EXPECT_EQ(argument, json({{"const", true}}));
            break;
        case ActionArgument::layer:
            EXPECT_EQ(argument, json({{"$ref", "#/definitions/otherLayerName"}}));
            break;
        case ActionArgument::any_layer:
            EXPECT_EQ(argument, json({{"$ref", "#/definitions/layerName"}}));
            break;
        case ActionArgument::steps:
            EXPECT_EQ(argument["items"], json({{"$ref", "#/definitions/step"}}));
            EXPECT_EQ(argument["maxItems"], max_sequence_steps);
            break;
        case ActionArgument::tap_hold:
            break;
        }
    }
    EXPECT_EQ(in_schema, in_parser);
    std::vector<std::string> decisions(decision_names.begin(), decision_names.end());
    EXPECT_EQ(definitions["tapHold"]["properties"]["decision"]["enum"], json(decisions));
}

TEST(RulesSchema, ItsLimitsAreTheParsers) {
    const json document = schema();
    const json& definitions = document["definitions"];
    const json& section = definitions["section"]["properties"];
    const json& tap_hold = definitions["tapHold"]["properties"];
    const json& combo = definitions["combo"]["properties"];
    const auto text_step = [&] {
        for (const json& variant : definitions["step"]["oneOf"]) {
            if (variant.contains("properties") && variant["properties"].contains("text")) {
                return variant["properties"]["text"];
            }
        }
        return json();
    }();
    const auto delay_step = [&] {
        for (const json& variant : definitions["step"]["oneOf"]) {
            if (variant.contains("properties") && variant["properties"].contains("delay")) {
                return variant["properties"]["delay"];
            }
        }
        return json();
    }();
    const struct {
        const char* what;
        json in_schema;
        json in_parser;
    } limits[] = {
        {"sections", document["properties"]["devices"]["maxItems"], max_sections},
        {"layers", section["layers"]["maxProperties"], max_layers},
        {"layer name", section["layers"]["propertyNames"]["maxLength"], max_layer_name},
        {"layer name in an action", definitions["layerName"]["maxLength"], max_layer_name},
        {"combos", section["combos"]["maxItems"], max_combos},
        {"combo keys", combo["keys"]["maxItems"], max_combo_keys},
        {"combo window",
         json({combo["window"]["minimum"], combo["window"]["maximum"], combo["window"]["default"]}),
         json({1, max_window_ms, default_window_ms})},
        {"modifiers", variant_of(definitions, "key")->at("properties")["modifiers"]["maxItems"],
         max_chord_outputs - 1},
        {"keys in a chord", definitions["chord"]["pattern"],
         "^[^+\\s]+(\\+[^+\\s]+){0," + std::to_string(max_chord_outputs - 1) + "}$"},
        {"timeout",
         json({tap_hold["timeout"]["minimum"], tap_hold["timeout"]["maximum"],
               tap_hold["timeout"]["default"]}),
         json({1, max_timeout_ms, default_timeout_ms})},
        {"prior idle", json({tap_hold["prior_idle"]["minimum"], tap_hold["prior_idle"]["maximum"]}),
         json({0, max_timeout_ms})},
        {"delay", json({delay_step["minimum"], delay_step["maximum"]}), json({0, max_delay_ms})},
        {"text", text_step["maxLength"], max_sequence_steps},
        {"keyboard target", json({section["keyboard"]["minimum"], section["keyboard"]["maximum"]}),
         json({1, 10})},
        {"mouse target", json({section["mouse"]["minimum"], section["mouse"]["maximum"]}), json({11, 20})},
        {"device",
         json({definitions["match"]["properties"]["device"]["minimum"],
               definitions["match"]["properties"]["device"]["maximum"]}),
         json({1, 20})},
    };
    for (const auto& limit : limits) {
        EXPECT_EQ(limit.in_schema, limit.in_parser) << limit.what;
    }
}

// What the schema cannot say and the package's test cannot send: JavaScript writes 50.0 as 50.
TEST(RulesSchema, AWholeNumberWrittenWithAFractionIsRefusedThoughTheSchemaTakesIt) {
    const json document =
        json::parse(R"({"devices":[{"layers":{"base":{"A":{"tap":"B","hold":"C","timeout":50.0}}}}]})");
    const auto parsed = parse_rules(document);
    ASSERT_TRUE(parsed.failed());
    EXPECT_EQ(parsed.failure().text,
              "/devices/0/layers/base/A/timeout: expected whole milliseconds, 1 to 10000");
    EXPECT_EQ(schema()["definitions"]["tapHold"]["properties"]["timeout"]["type"], "integer");
}

} // namespace
} // namespace quarrow::rules
