// The AutoHotkey class's JSON writer (hosts/autohotkey/Quarrow.ahk) against the library's reader. No
// AutoHotkey runs here, so the class keeps what its writer writes as data that this test reads from the
// script itself: the table of escapes (one entry for each character that JSON does not take as it is) and
// the JSON words for true, false and null. The writer applies the table to each character in one line,
// which this test looks for, and copies every other character; the test writes the same way and reads
// each text back with the library's reader.

#include "codec/json_parse.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string class_source() {
    std::ifstream file(std::string(QUARROW_SOURCE_DIR) + "/hosts/autohotkey/Quarrow.ahk", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Character -> escape, as the table between "; escapes: begin" and "; escapes: end" lists them.
std::map<char, std::string> escape_table(const std::string& source) {
    const auto begin = source.find("; escapes: begin");
    const auto end = source.find("; escapes: end");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return {};
    }
    const std::string table = source.substr(begin, end - begin);
    const std::regex entry(R"(Chr\(0x([0-9A-Fa-f]{2})\), '([^']*)')");
    std::map<char, std::string> escapes;
    for (auto match = std::sregex_iterator(table.begin(), table.end(), entry);
         match != std::sregex_iterator(); ++match) {
        const char character = static_cast<char>(std::stoi((*match)[1].str(), nullptr, 16));
        EXPECT_TRUE(escapes.emplace(character, (*match)[2].str()).second)
            << "listed twice: " << int{character};
    }
    return escapes;
}

// A string as the writer writes it: each character by the table, or as it is.
std::string written(const std::map<char, std::string>& escapes, const std::string& value) {
    std::string text = "\"";
    for (const char character : value) {
        const auto escape = escapes.find(character);
        text += escape == escapes.end() ? std::string(1, character) : escape->second;
    }
    return text + "\"";
}

TEST(AutoHotkeyJsonWriter, EscapesExactlyWhatJsonDoesNotTakeAsItIs) {
    const std::string source = class_source();
    ASSERT_FALSE(source.empty());
    EXPECT_NE(source.find("text .= QuarrowJson.Escapes.Get(A_LoopField, A_LoopField)"), std::string::npos)
        << "the writer no longer applies the table to each character";
    const auto escapes = escape_table(source);
    std::set<char> listed;
    for (const auto& [character, escape] : escapes) {
        listed.insert(character);
    }
    std::set<char> needed = {'"', '\\'};
    for (int code = 0; code < 0x20; ++code) {
        needed.insert(static_cast<char>(code));
    }
    EXPECT_EQ(listed, needed);
}

TEST(AutoHotkeyJsonWriter, TheLibraryReadsEveryWrittenStringAsItWas) {
    const auto escapes = escape_table(class_source());
    ASSERT_FALSE(escapes.empty());
    std::string every_escaped;
    for (const auto& [character, escape] : escapes) {
        every_escaped += character;
    }
    std::vector<std::string> values = {
        "",
        "plain",
        "a \"quoted\" word",
        R"(C:\Users\me\rules.json)",
        "line\nbreak\r\n",
        "tab\there",
        "caf\xC3\xA9",
        "\xF0\x9D\x84\x9E clef",
        "/devices/0/layers/base/CapsLock",
        every_escaped,
        std::string("nul\0inside", 10),
    };
    for (const auto& [character, escape] : escapes) {
        values.emplace_back(1, character);
    }
    for (const std::string& value : values) {
        const std::string text = written(escapes, value);
        const auto parsed = quarrow::codec::parse_json(text.data(), text.size());
        ASSERT_FALSE(parsed.failed()) << text << ": " << parsed.failure().text;
        ASSERT_TRUE(parsed.value().root().is_string()) << text;
        EXPECT_EQ(parsed.value().root().get<std::string>(), value) << text;
    }
}

TEST(AutoHotkeyJsonWriter, WritesTheJsonWordsThatAutoHotkeyLacks) {
    const std::string source = class_source();
    const std::regex word(R"re(static (\w+)Value := QuarrowJson\.Word\("(\w+)"\))re");
    std::map<std::string, std::string> words;
    for (auto match = std::sregex_iterator(source.begin(), source.end(), word);
         match != std::sregex_iterator(); ++match) {
        words.emplace((*match)[1].str(), (*match)[2].str());
    }
    const std::map<std::string, nlohmann::json> expected = {
        {"True", true}, {"False", false}, {"Null", nullptr}};
    ASSERT_EQ(words.size(), expected.size());
    for (const auto& [name, text] : words) {
        const std::string request = R"({"operation":"set_rules","arguments":{"block":)" + text + "}}";
        const auto parsed = quarrow::codec::parse_json(request.data(), request.size());
        ASSERT_FALSE(parsed.failed()) << request;
        ASSERT_EQ(expected.count(name), 1U) << name;
        EXPECT_EQ(parsed.value().root()["arguments"]["block"], expected.at(name))
            << name << "Value writes " << text;
    }
}

} // namespace
