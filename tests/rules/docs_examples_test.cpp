// The examples of docs/rules.md and docs/api.md, checked with the library: every rules document in a
// ```json block is accepted without warnings, and every "simulate_rules" request shown as "> ..." gets
// exactly the "< ..." answer printed under it.

#include "rules/document.hpp"
#include "support/json_call.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_doc(const std::string& name) {
    std::ifstream file(std::string(QUARROW_SOURCE_DIR) + "/docs/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> json_blocks(const std::string& text) {
    std::vector<std::string> blocks;
    const std::string open = "```json\n";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const std::size_t end = text.find("```", at);
        blocks.push_back(text.substr(at, end - at));
        at = end;
    }
    return blocks;
}

struct Exchange {
    std::string request;
    std::string response;
};

std::vector<Exchange> simulate_exchanges(const std::string& text) {
    std::vector<Exchange> exchanges;
    std::istringstream lines(text);
    std::string line;
    std::string request;
    while (std::getline(lines, line)) {
        if (line.rfind("> ", 0) == 0) {
            request = line.substr(2);
        } else if (line.rfind("< ", 0) == 0 &&
                   request.find(R"("operation":"simulate_rules")") != std::string::npos) {
            exchanges.push_back({request, line.substr(2)});
            request.clear();
        }
    }
    return exchanges;
}

TEST(RulesDocs, DocumentsInTheDocsAreAccepted) {
    std::size_t documents = 0;
    for (const std::string& block : json_blocks(read_doc("rules.md"))) {
        const nlohmann::json value = nlohmann::json::parse(block, nullptr, false);
        ASSERT_FALSE(value.is_discarded()) << block;
        if (!value.is_object() || !value.contains("devices")) {
            continue;
        }
        ++documents;
        auto parsed = quarrow::rules::parse_rules(value);
        ASSERT_FALSE(parsed.failed()) << parsed.failure().text << "\n" << block;
        EXPECT_EQ(parsed.value().warnings, std::vector<std::string>{}) << block;
    }
    EXPECT_GE(documents, 1U) << "docs/rules.md shows no document";
}

TEST(RulesDocs, SimulationsInTheDocsAnswerAsShown) {
    const quarrow::test::OpenSession session;
    std::size_t shown = 0;
    for (const char* name : {"rules.md", "api.md"}) {
        for (const Exchange& exchange : simulate_exchanges(read_doc(name))) {
            ++shown;
            EXPECT_EQ(session.call(exchange.request), exchange.response) << name << ": " << exchange.request;
        }
    }
    EXPECT_GE(shown, 3U) << "the docs show fewer simulations than they did";
}

} // namespace
