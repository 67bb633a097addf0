// The library's one table of key names, and the host packages' generated copy of it.

#include "rules/key_names.hpp"
#include "rules/key_names_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quarrow::rules::find_key;
using quarrow::rules::find_mouse_input;
using quarrow::rules::Key;
using quarrow::rules::key_aliases;
using quarrow::rules::key_names;
using quarrow::rules::key_text;
using quarrow::rules::MouseInput;

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The names the Node package has used since its first release: every one keeps its spelling and key.
TEST(KeyNames, KeepsEveryNameHostsHaveUsed) {
    struct Named {
        const char* name;
        unsigned code;
        bool extended;
    };
    const std::vector<Named> names = {
        {"Escape", 1, false},
        {"1", 2, false},
        {"0", 11, false},
        {"Minus", 12, false},
        {"Equal", 13, false},
        {"Backspace", 14, false},
        {"Tab", 15, false},
        {"Q", 16, false},
        {"P", 25, false},
        {"BracketLeft", 26, false},
        {"BracketRight", 27, false},
        {"Enter", 28, false},
        {"ControlLeft", 29, false},
        {"A", 30, false},
        {"L", 38, false},
        {"Semicolon", 39, false},
        {"Quote", 40, false},
        {"Backquote", 41, false},
        {"ShiftLeft", 42, false},
        {"Backslash", 43, false},
        {"Z", 44, false},
        {"M", 50, false},
        {"Comma", 51, false},
        {"Period", 52, false},
        {"Slash", 53, false},
        {"ShiftRight", 54, false},
        {"NumpadMultiply", 55, false},
        {"AltLeft", 56, false},
        {"Space", 57, false},
        {"CapsLock", 58, false},
        {"F1", 59, false},
        {"F10", 68, false},
        {"NumLock", 69, false},
        {"ScrollLock", 70, false},
        {"Numpad7", 71, false},
        {"Numpad8", 72, false},
        {"Numpad9", 73, false},
        {"NumpadSubtract", 74, false},
        {"Numpad4", 75, false},
        {"Numpad5", 76, false},
        {"Numpad6", 77, false},
        {"NumpadAdd", 78, false},
        {"Numpad1", 79, false},
        {"Numpad2", 80, false},
        {"Numpad3", 81, false},
        {"Numpad0", 82, false},
        {"NumpadDecimal", 83, false},
        {"IntlBackslash", 86, false},
        {"F11", 87, false},
        {"F12", 88, false},
        {"NumpadEnter", 28, true},
        {"ControlRight", 29, true},
        {"NumpadDivide", 53, true},
        {"PrintScreen", 55, true},
        {"AltRight", 56, true},
        {"Home", 71, true},
        {"ArrowUp", 72, true},
        {"PageUp", 73, true},
        {"ArrowLeft", 75, true},
        {"ArrowRight", 77, true},
        {"End", 79, true},
        {"ArrowDown", 80, true},
        {"PageDown", 81, true},
        {"Insert", 82, true},
        {"Delete", 83, true},
        {"MetaLeft", 91, true},
        {"MetaRight", 92, true},
        {"ContextMenu", 93, true},
        // Keys remappers need beyond those.
        {"BrowserBack", 0x6A, true},
        {"BrowserForward", 0x69, true},
        {"BrowserHome", 0x32, true},
        {"AudioVolumeMute", 0x20, true},
        {"AudioVolumeUp", 0x30, true},
        {"MediaPlayPause", 0x22, true},
        {"F13", 0x64, false},
        {"F24", 0x76, false},
    };
    for (const Named& named : names) {
        const Key key{static_cast<std::uint8_t>(named.code), named.extended};
        EXPECT_EQ(find_key(named.name), std::optional<Key>(key)) << named.name;
        EXPECT_EQ(find_key(lower(named.name)), std::optional<Key>(key)) << named.name;
        EXPECT_EQ(key_text(key), named.name);
    }
}

TEST(KeyNames, AliasesScanCodesAndUnknownNames) {
    struct Lookup {
        const char* name;
        std::optional<Key> key;
    };
    const std::vector<Lookup> lookups = {
        {"Esc", Key{1, false}},      {"RETURN", Key{28, false}}, {"ctrl", Key{29, false}},
        {"AltGr", Key{56, true}},    {"SC03A", Key{58, false}},  {"sc148", Key{72, true}},
        {"SC1", Key{1, false}},      {"SC1FF", Key{0xFF, true}}, {"SC0E1", Key{0xE1, false}},
        {"SC000", std::nullopt},     {"SC100", std::nullopt},    {"SC200", std::nullopt},
        {"SC", std::nullopt},        {"SC0001", std::nullopt},   {"SCxyz", std::nullopt},
        {"Lefft", std::nullopt},     {"", std::nullopt},         {"Escape ", std::nullopt},
        {"MouseLeft", std::nullopt},
    };
    for (const Lookup& lookup : lookups) {
        EXPECT_EQ(find_key(lookup.name), lookup.key) << lookup.name;
    }
    EXPECT_EQ(key_text(Key{0xE1, false}), "SC0E1");
    EXPECT_EQ(key_text(Key{0x10, true}), "MediaTrackPrevious");
    EXPECT_EQ(key_text(Key{0x01, true}), "SC101");
    EXPECT_EQ(find_mouse_input("mouseback"), std::optional<MouseInput>(MouseInput::back));
    EXPECT_EQ(find_mouse_input("WheelLeft"), std::optional<MouseInput>(MouseInput::wheel_left));
    EXPECT_EQ(find_mouse_input("Escape"), std::nullopt);
}

// One canonical name per key, names unique without regard to case, aliases apart from names.
TEST(KeyNames, OneNameForOneKey) {
    std::set<std::string> seen;
    std::set<std::size_t> keys;
    for (const auto& entry : key_names()) {
        EXPECT_TRUE(seen.insert(lower(std::string(entry.name))).second) << entry.name;
        EXPECT_TRUE(keys.insert(quarrow::rules::key_slot(entry.key)).second) << entry.name;
        EXPECT_NE(entry.key.code, 0) << entry.name;
    }
    for (const auto& entry : key_aliases()) {
        EXPECT_TRUE(seen.insert(lower(std::string(entry.name))).second) << entry.name;
        EXPECT_TRUE(keys.count(quarrow::rules::key_slot(entry.key)) == 1)
            << entry.name << " names no named key";
    }
    for (const auto& entry : quarrow::rules::mouse_input_names()) {
        EXPECT_TRUE(seen.insert(lower(std::string(entry.name))).second) << entry.name;
    }
}

TEST(KeyNames, HostPackagesFileIsTheLibrarysTable) {
    const std::string path = std::string(QUARROW_SOURCE_DIR) + "/hosts/node/lib/key_names.json";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), quarrow::rules::key_names_json_text())
        << path
        << " differs from the library's table; write it anew with: cmake --build build/linux --target "
           "update_key_names";
}

} // namespace
