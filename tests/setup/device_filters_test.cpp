// The lenient reader of a device's own filter lists and the class key presence check, on the simulated
// machine.

#include "setup/filter_drivers.hpp"
#include "sim/core/faults.hpp"
#include "sim/registry/registry.hpp"
#include "support/setup_machine.hpp"

#include <gtest/gtest.h>

namespace quarrow::setup {
namespace {

class DeviceFilters : public ::testing::Test {
protected:
    Result<std::vector<wide_string>> read_result(const sim::setupapi::Property* value,
                                                 DWORD property = SPDRP_UPPERFILTERS) {
        const DEVINST keyboard = machine.hid_keyboard();
        if (value != nullptr) {
            machine.set_property(keyboard, property, *value);
        }
        test::OpenedDevice device(machine.instance_id(keyboard));
        return read_device_filters(device.set.get(), device.data, property);
    }
    std::vector<wide_string> read(const sim::setupapi::Property* value, DWORD property = SPDRP_UPPERFILTERS) {
        return test::succeeded(read_result(value, property));
    }

    void TearDown() override { sim::faults::clear(); }

    test::SetupMachine machine;
};

TEST_F(DeviceFilters, ReadsWhateverTheValueHolds) {
    struct Case {
        const char* what;
        sim::setupapi::Property value;
        std::vector<wide_string> names;
    };
    const Case cases[] = {
        {"two names",
         sim::setupapi::multi_string_property({u"kbdclass", u"vendor"}),
         {WIDE("kbdclass"), WIDE("vendor")}},
        {"no final terminator",
         sim::setupapi::raw_property(REG_MULTI_SZ, std::u16string_view(u"kbdclass\0vendor", 15)),
         {WIDE("kbdclass"), WIDE("vendor")}},
        {"odd size", sim::setupapi::Property{REG_MULTI_SZ, {'a', 0, 'b', 0, 'c'}}, {WIDE("abc")}},
        {"empty", sim::setupapi::Property{REG_MULTI_SZ, {}}, {}},
        {"empty text ends the list",
         sim::setupapi::raw_property(REG_MULTI_SZ, std::u16string_view(u"a\0\0b\0\0", 6)),
         {WIDE("a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(&c.value), c.names);
    }
    test::expect_nothing_open();
}

TEST_F(DeviceFilters, AnAbsentPropertyIsAnEmptyList) {
    EXPECT_TRUE(read(nullptr).empty());
    EXPECT_TRUE(read(nullptr, SPDRP_LOWERFILTERS).empty());
    sim::faults::inject("SetupDiGetDeviceRegistryPropertyW", ERROR_FILE_NOT_FOUND);
    const sim::setupapi::Property present = sim::setupapi::multi_string_property({u"Quarrow"});
    EXPECT_TRUE(read(&present).empty());
}

TEST_F(DeviceFilters, RefusesWhatCannotBeReadOrIsNoMultiString) {
    const sim::setupapi::Property single = sim::setupapi::string_property(u"kbdclass");
    test::expect_windows_failure([&] { return read_result(&single); }, ERROR_INVALID_DATA,
                                 "Expected multi-string HID property");
    const sim::setupapi::Property names = sim::setupapi::multi_string_property({u"kbdclass"});
    sim::faults::inject("SetupDiGetDeviceRegistryPropertyW", ERROR_ACCESS_DENIED);
    test::expect_windows_failure([&] { return read_result(&names); }, ERROR_ACCESS_DENIED,
                                 "Read HID property");
    sim::faults::inject("SetupDiGetDeviceRegistryPropertyW", ERROR_NOT_ENOUGH_MEMORY, sim::faults::Mode::nth,
                        2);
    test::expect_windows_failure([&] { return read_result(&names); }, ERROR_NOT_ENOUGH_MEMORY,
                                 "Read HID property");
}

TEST(ClassFilterPresence, TellsAnAbsentValueFromAPresentOne) {
    test::SetupMachine machine;
    EXPECT_TRUE(test::succeeded(class_filter_value_absent(GUID_DEVCLASS_KEYBOARD, SPCRP_UPPERFILTERS)));
    sim::setupapi::set_class_filters(GUID_DEVCLASS_KEYBOARD, SPCRP_UPPERFILTERS,
                                     sim::setupapi::multi_string_property({u"kbdclass"}));
    EXPECT_FALSE(test::succeeded(class_filter_value_absent(GUID_DEVCLASS_KEYBOARD, SPCRP_UPPERFILTERS)));
    EXPECT_TRUE(test::succeeded(class_filter_value_absent(GUID_DEVCLASS_KEYBOARD, SPCRP_LOWERFILTERS)));
    EXPECT_TRUE(test::succeeded(class_filter_value_absent(GUID_DEVCLASS_MOUSE, SPCRP_UPPERFILTERS)));
    sim::faults::inject("SetupDiOpenClassRegKeyExW", ERROR_ACCESS_DENIED);
    test::expect_windows_failure(
        [] { return class_filter_value_absent(GUID_DEVCLASS_KEYBOARD, SPCRP_UPPERFILTERS); },
        ERROR_ACCESS_DENIED, "Open native setup-class key");
    sim::faults::inject("RegQueryValueExW", ERROR_INVALID_HANDLE);
    test::expect_windows_failure(
        [] { return class_filter_value_absent(GUID_DEVCLASS_KEYBOARD, SPCRP_UPPERFILTERS); },
        ERROR_INVALID_HANDLE, "Check missing native class filters");
    sim::faults::clear();
    test::expect_nothing_open();
}

TEST(ClassFilterReading, ReadThroughTheClassInstallerKey) {
    test::SetupMachine machine;
    EXPECT_TRUE(
        test::succeeded(read_class_filters(GUID_DEVCLASS_MOUSE, SPCRP_UPPERFILTERS,
                                           &::SetupDiGetClassRegistryPropertyW, &class_filter_value_absent))
            .empty());
    sim::setupapi::set_class_filters(GUID_DEVCLASS_MOUSE, SPCRP_UPPERFILTERS,
                                     sim::setupapi::multi_string_property({u"mouclass", u"vendor"}));
    EXPECT_EQ(
        test::succeeded(read_class_filters(GUID_DEVCLASS_MOUSE, SPCRP_UPPERFILTERS,
                                           &::SetupDiGetClassRegistryPropertyW, &class_filter_value_absent)),
        (std::vector<wide_string>{WIDE("mouclass"), WIDE("vendor")}));
    sim::setupapi::set_class_filters(GUID_DEVCLASS_MOUSE, SPCRP_LOWERFILTERS,
                                     sim::setupapi::string_property(u"x"));
    test::expect_windows_failure(
        [] {
            return read_class_filters(GUID_DEVCLASS_MOUSE, SPCRP_LOWERFILTERS,
                                      &::SetupDiGetClassRegistryPropertyW, &class_filter_value_absent);
        },
        ERROR_INVALID_DATA, "Invalid native class filter type/size");
    test::expect_nothing_open();
}

} // namespace
} // namespace quarrow::setup
