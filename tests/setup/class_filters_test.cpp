// The strict reader of a setup class's filter lists, fed by a stand-in for the class property reader so
// that every shape of registry data can be handed to it.

#include "setup/filter_drivers.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quarrow::setup {
namespace {

// What the stand-in reader answers: the value's type and units, or a failure of the size query.
struct Reply {
    DWORD type = REG_MULTI_SZ;
    std::vector<WCHAR> units;
    DWORD size_error = 0;          // the size query fails with this (0: it reports the size)
    DWORD read_error = 0;          // the read fails with this
    std::optional<DWORD> returned; // the size the read reports, when not the data's size
    std::optional<DWORD> reported; // the size the size query reports, when not the data's size
    bool size_succeeds = false;    // the size query succeeds instead of failing with 122
};

Reply reply;
bool value_absent = true;
int presence_checks = 0;
int reads = 0;

BOOL WINAPI fake_reader(const GUID*, DWORD, PDWORD type, PBYTE buffer, DWORD size, PDWORD required, PCWSTR,
                        PVOID) {
    const auto bytes = static_cast<DWORD>(reply.units.size() * sizeof(WCHAR));
    if (buffer == nullptr) {
        if (reply.size_error != 0) {
            SetLastError(reply.size_error);
            return FALSE;
        }
        *type = reply.type;
        *required = reply.reported.value_or(bytes);
        if (reply.size_succeeds) {
            return TRUE;
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    ++reads;
    if (reply.read_error != 0) {
        SetLastError(reply.read_error);
        return FALSE;
    }
    std::memcpy(buffer, reply.units.data(), std::min(bytes, size));
    *type = reply.type;
    *required = reply.returned.value_or(bytes);
    return TRUE;
}

Result<bool> fake_presence(const GUID&, DWORD) {
    ++presence_checks;
    return value_absent;
}

std::vector<WCHAR> units(std::u16string_view text) {
    std::vector<WCHAR> result;
    for (const char16_t c : text) {
        result.push_back(static_cast<WCHAR>(c));
    }
    return result;
}

Reply shaped(DWORD type, std::u16string_view data, DWORD size_error = 0, DWORD read_error = 0,
             std::optional<DWORD> returned = std::nullopt, std::optional<DWORD> reported = std::nullopt) {
    return Reply{type, units(data), size_error, read_error, returned, reported};
}

Result<std::vector<wide_string>> read_result(DWORD property = SPCRP_UPPERFILTERS) {
    return read_class_filters(GUID_DEVCLASS_KEYBOARD, property, &fake_reader, &fake_presence);
}

std::vector<wide_string> read(DWORD property = SPCRP_UPPERFILTERS) {
    return test::succeeded(read_result(property));
}

class ClassFilters : public ::testing::Test {
protected:
    void SetUp() override {
        reply = Reply{};
        value_absent = true;
        presence_checks = 0;
        reads = 0;
    }
};

TEST_F(ClassFilters, WellFormedListsGiveTheirNames) {
    struct Case {
        std::u16string_view data;
        std::vector<wide_string> names;
    };
    const Case cases[] = {
        {std::u16string_view(u"kbdclass\0\0", 10), {WIDE("kbdclass")}},
        {std::u16string_view(u"kbdclass\0Quarrow\0\0", 18), {WIDE("kbdclass"), WIDE("Quarrow")}},
        {std::u16string_view(u"\0\0", 2), {}},
        {std::u16string_view(u"\0\0\0\0", 4), {}},
    };
    for (const Case& c : cases) {
        reply.units = units(c.data);
        EXPECT_EQ(read(), c.names) << c.data.size() << " units";
    }
    // The largest value allowed: 65,536 bytes, the list and NUL units to its end.
    std::u16string largest(32768, u'\0');
    largest.replace(0, 8, u"kbdclass");
    reply.units = units(largest);
    EXPECT_EQ(read(), std::vector<wide_string>{WIDE("kbdclass")});
    // A size query that succeeds answers the size as well as one that fails for lack of a buffer.
    reply.units = units(std::u16string_view(u"kbdclass\0\0", 10));
    reply.size_succeeds = true;
    EXPECT_EQ(read(), std::vector<wide_string>{WIDE("kbdclass")});
}

TEST_F(ClassFilters, MalformedValuesAreRefusedWithTheirMessage) {
    struct Case {
        const char* what;
        Reply reply;
        DWORD code;
        const char* message;
    };
    const std::u16string too_large(32769, u'\0');
    const Case cases[] = {
        {"trailing second list", shaped(REG_MULTI_SZ, std::u16string_view(u"kbdclass\0\0Quarrow\0\0", 19)),
         ERROR_INVALID_DATA, "Trailing native class filter data"},
        {"empty text in the middle", shaped(REG_MULTI_SZ, std::u16string_view(u"a\0\0b\0\0", 6)),
         ERROR_INVALID_DATA, "Trailing native class filter data"},
        {"single terminator", shaped(REG_MULTI_SZ, std::u16string_view(u"kbdclass\0", 9)), ERROR_INVALID_DATA,
         "Unterminated native class filters"},
        {"no terminator", shaped(REG_MULTI_SZ, u"kbdclass"), ERROR_INVALID_DATA,
         "Unterminated native class filters"},
        {"single string", shaped(REG_SZ, std::u16string_view(u"kbdclass\0\0", 10)), ERROR_INVALID_DATA,
         "Invalid native class filter type/size"},
        {"binary", shaped(REG_BINARY, std::u16string_view(u"kbdclass\0\0", 10)), ERROR_INVALID_DATA,
         "Invalid native class filter type/size"},
        {"too small", shaped(REG_MULTI_SZ, std::u16string_view(u"\0", 1)), ERROR_INVALID_DATA,
         "Read native class filters size"},
        {"too large", shaped(REG_MULTI_SZ, too_large), ERROR_INVALID_DATA, "Read native class filters size"},
        {"odd size", shaped(REG_MULTI_SZ, std::u16string_view(u"ab\0\0", 4), 0, 0, std::nullopt, 7),
         ERROR_INVALID_DATA, "Read native class filters size"},
        {"read answers more than asked", shaped(REG_MULTI_SZ, std::u16string_view(u"ab\0\0", 4), 0, 0, 10),
         ERROR_INVALID_DATA, "Invalid native class filter type/size"},
        {"read answers an odd size", shaped(REG_MULTI_SZ, std::u16string_view(u"ab\0\0", 4), 0, 0, 7),
         ERROR_INVALID_DATA, "Invalid native class filter type/size"},
        {"read answers too little", shaped(REG_MULTI_SZ, std::u16string_view(u"ab\0\0", 4), 0, 0, 2),
         ERROR_INVALID_DATA, "Invalid native class filter type/size"},
        {"size query fails", shaped(REG_MULTI_SZ, u"", ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED,
         "Read native class filters size"},
        {"read fails", shaped(REG_MULTI_SZ, std::u16string_view(u"ab\0\0", 4), 0, ERROR_NOT_ENOUGH_MEMORY),
         ERROR_NOT_ENOUGH_MEMORY, "Read native class filters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply = c.reply;
        test::expect_windows_failure([] { return read_result(); }, c.code, c.message);
    }
}

TEST_F(ClassFilters, OnlyUpperAndLowerFiltersCanBeRead) {
    reply.units = units(std::u16string_view(u"kbdclass\0\0", 10));
    EXPECT_EQ(read(SPCRP_LOWERFILTERS), std::vector<wide_string>{WIDE("kbdclass")});
    for (const DWORD property : {DWORD{0}, DWORD{16}, DWORD{19}, DWORD{SPDRP_HARDWAREID}}) {
        test::expect_windows_failure([&] { return read_result(property); }, ERROR_INVALID_PARAMETER,
                                     "Invalid native class filter property");
    }
    EXPECT_EQ(reads, 1);
}

TEST_F(ClassFilters, AMissingValueIsAnEmptyListOnlyWhenTheClassKeyLacksIt) {
    for (const DWORD missing : {ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA}) {
        reply.size_error = missing;
        value_absent = true;
        EXPECT_TRUE(read().empty());
        value_absent = false;
        test::expect_windows_failure([] { return read_result(); }, ERROR_INVALID_DATA,
                                     "Unreadable existing native class filters");
    }
    EXPECT_EQ(presence_checks, 4);
    EXPECT_EQ(reads, 0);
}

TEST(MultiString, SplitsUpToTheFirstEmptyTextAndNeverPastTheEnd) {
    struct Case {
        std::u16string_view data;
        std::vector<wide_string> texts;
    };
    const Case cases[] = {
        {std::u16string_view(u"a\0bc\0\0", 6), {WIDE("a"), WIDE("bc")}},
        {std::u16string_view(u"a\0\0ignored\0\0", 12), {WIDE("a")}},
        {std::u16string_view(u"\0a\0\0", 4), {}},
        {std::u16string_view(u"unterminated", 12), {WIDE("unterminated")}},
        {std::u16string_view(), {}},
    };
    for (const Case& c : cases) {
        const std::vector<WCHAR> data = units(c.data);
        EXPECT_EQ(split_multi_string(data.data(), data.size()), c.texts) << c.data.size() << " units";
    }
}

TEST(ForeignProductNames, OnlyOtherFamilyProductsAreForeign) {
    for (const WCHAR* name : {WIDE("Quarrow"), WIDE("QUARROW"), WIDE("QuarrowGamepadController"),
                              WIDE("quarrowgamepadcontroller")}) {
        EXPECT_TRUE(test::succeeded(is_foreign_product_name(name)));
    }
    for (const WCHAR* name : {WIDE("QuarrowKeyboardMouse"), WIDE("quarrowkeyboardmouse"), WIDE("kbdclass"),
                              WIDE("Quarrow2"), WIDE("Quarro"), WIDE(""), WIDE("QuarrowGamepad")}) {
        EXPECT_FALSE(test::succeeded(is_foreign_product_name(name)));
    }
}

} // namespace
} // namespace quarrow::setup
