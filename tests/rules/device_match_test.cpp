// Which section of a document applies to a device.

#include "rules/device_match.hpp"
#include "rules/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using quarrow::rules::DeviceDescription;
using quarrow::rules::HardwareIdFields;
using quarrow::rules::matching_section;
using quarrow::rules::parse_hardware_id;
using quarrow::rules::parse_rules;

TEST(DeviceMatch, HardwareIdFields) {
    struct Case {
        std::string id;
        HardwareIdFields fields;
    };
    const std::vector<Case> cases = {
        {"HID\\VID_046D&PID_C31C&REV_4900&MI_00&Col01", {0x046D, 0xC31C, 0x4900, 0, 1}},
        {"HID\\vid_04d9&pid_1702&mi_0a", {0x04D9, 0x1702, std::nullopt, 10, std::nullopt}},
        {"HID\\VID_046D&PID_C077", {0x046D, 0xC077, std::nullopt, std::nullopt, std::nullopt}},
        {"QUARROW\\SOURCE_7", {}},
        {"", {}},
        // A part must stand alone between separators, with exactly its digits.
        {"HID\\XVID_1234&PID_12345&MI_0&Col1G", {}},
    };
    for (const Case& test : cases) {
        const HardwareIdFields fields = parse_hardware_id(test.id);
        EXPECT_EQ(fields.vid, test.fields.vid) << test.id;
        EXPECT_EQ(fields.pid, test.fields.pid) << test.id;
        EXPECT_EQ(fields.rev, test.fields.rev) << test.id;
        EXPECT_EQ(fields.mi, test.fields.mi) << test.id;
        EXPECT_EQ(fields.col, test.fields.col) << test.id;
    }
}

TEST(DeviceMatch, FirstMatchingSectionApplies) {
    const auto parsed = parse_rules(json::parse(R"({"devices":[
        {"match":{"device":2}},
        {"match":{"vid":"046D","pid":"C31C","mi":1}},
        {"match":{"hardware_id":"hid\\vid_046d&pid_c5?b*"}},
        {"match":{"kind":"mouse","col":2}},
        {"match":{"kind":"keyboard","rev":"4900"}}]})"));
    ASSERT_FALSE(parsed.failed());
    const auto& document = *parsed.value().document;
    struct Case {
        DeviceDescription device;
        std::optional<std::size_t> section;
    };
    const std::vector<Case> cases = {
        {{2, "HID\\VID_046D&PID_C31C&MI_01"}, 0},
        {{1, "HID\\VID_046D&PID_C31C&MI_01"}, 1},
        {{1, "HID\\VID_046D&PID_C31C&MI_00"}, std::nullopt},
        {{1, "HID\\VID_046D&PID_C52B&REV_1200"}, 2},
        {{1, "HID\\VID_046D&PID_C5B"}, std::nullopt},
        {{12, "HID\\VID_1234&PID_0001&MI_00&Col02"}, 3},
        {{2, "anything"}, 0},
        {{5, "HID\\VID_1234&PID_0001&Col02"}, std::nullopt},
        {{5, "HID\\VID_1234&PID_0001&REV_4900"}, 4},
        {{15, "HID\\VID_1234&PID_0001&REV_4900"}, std::nullopt},
        {{0, "HID\\VID_046D&PID_C31C&MI_01"}, std::nullopt},
        {{21, "HID\\VID_046D&PID_C31C&MI_01"}, std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(matching_section(document, test.device), test.section)
            << test.device.device << " " << test.device.hardware_id;
    }
}

TEST(DeviceMatch, PatternsMatchTheWholeIdWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        const char* id;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"HID\\VID_046D*", "hid\\vid_046d&pid_c31c", true},
        {"*PID_C31C", "HID\\VID_046D&PID_C31C", true},
        {"*PID_C31C", "HID\\VID_046D&PID_C31C&MI_00", false},
        {"*&MI_0?&*", "HID\\VID_046D&PID_C31C&MI_01&Col01", true},
        {"HID\\VID_046D", "HID\\VID_046D&PID_C31C", false},
        {"*", "", true},
        {"?", "", false},
        {"**a*", "bab", true},
    };
    for (const Case& test : cases) {
        const auto parsed =
            parse_rules(json{{"devices", json::array({{{"match", {{"hardware_id", test.pattern}}}}})}});
        ASSERT_FALSE(parsed.failed());
        EXPECT_EQ(matching_section(*parsed.value().document, DeviceDescription{1, test.id}).has_value(),
                  test.matches)
            << test.pattern << " " << test.id;
    }
}

} // namespace
