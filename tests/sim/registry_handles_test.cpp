// What the registry functions answer for a handle that is not an open key, and how keys close, as
// Windows behaves. Nothing here writes to the registry: the only key opened is SOFTWARE, for reading,
// and a function that would write is only ever given a handle that can never be a key.

#include "platform/owners.hpp"
#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using quarrow::unique_handle;

// A handle of SOFTWARE opened for reading and closed again: no longer an open key.
HKEY closed_key() {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE"), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    return key;
}

// Every function that takes an open key, called with `key` and otherwise valid arguments.
struct Call {
    const char* function;
    bool writes; // would change the registry if `key` were an open key
    std::function<LSTATUS(HKEY)> call;
};

const Call calls[] = {
    {"RegGetValueW", false,
     [](HKEY key) {
         DWORD size = 0;
         return RegGetValueW(key, nullptr, WIDE("Value"), RRF_RT_ANY, nullptr, nullptr, &size);
     }},
    {"RegGetValueW below", false,
     [](HKEY key) {
         DWORD size = 0;
         return RegGetValueW(key, WIDE("Microsoft"), WIDE("Value"), RRF_RT_ANY, nullptr, nullptr, &size);
     }},
    {"RegQueryValueExW", false,
     [](HKEY key) {
         DWORD size = 0;
         return RegQueryValueExW(key, WIDE("Value"), nullptr, nullptr, nullptr, &size);
     }},
    {"RegOpenKeyExW", false,
     [](HKEY key) {
         quarrow::unique_hkey opened;
         return RegOpenKeyExW(key, WIDE("Microsoft"), 0, KEY_QUERY_VALUE, opened.put());
     }},
    {"RegCreateKeyExW", true,
     [](HKEY key) {
         quarrow::unique_hkey created;
         return RegCreateKeyExW(key, WIDE("QuarrowRegistryHandlesTest"), 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_QUERY_VALUE, nullptr, created.put(), nullptr);
     }},
    {"RegSetValueExW", true,
     [](HKEY key) {
         const DWORD one = 1;
         return RegSetValueExW(key, WIDE("QuarrowRegistryHandlesTest"), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&one), sizeof(one));
     }},
    {"RegDeleteValueW", true,
     [](HKEY key) { return RegDeleteValueW(key, WIDE("QuarrowRegistryHandlesTest")); }},
    {"RegDeleteKeyExW", true,
     [](HKEY key) { return RegDeleteKeyExW(key, WIDE("QuarrowRegistryHandlesTest"), KEY_WOW64_64KEY, 0); }},
};

TEST(RegistryHandles, AHandleThatIsNoOpenKeyIsInvalid) {
    const unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.valid());
    struct Handle {
        const char* what;
        HKEY key;
        bool may_be_reused; // the value may name another key by now: never given to a writing function
    };
    const Handle handles[] = {
        {"null", nullptr, false},
        {"an event", reinterpret_cast<HKEY>(event.get()), false},
        {"a closed key", closed_key(), true},
    };
    for (const Handle& handle : handles) {
        for (const Call& c : calls) {
            if (c.writes && handle.may_be_reused) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << c.function << " on " << handle.what);
            EXPECT_EQ(c.call(handle.key), ERROR_INVALID_HANDLE);
        }
    }
}

// The arguments are checked before the handle: a call with both wrong answers for its arguments.
TEST(RegistryHandles, ArgumentsAreCheckedBeforeTheHandle) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD reserved = 0;
    HKEY out = nullptr;
    struct Case {
        const char* what;
        std::function<LSTATUS()> call;
        LSTATUS error = ERROR_INVALID_PARAMETER;
    };
    const Case cases[] = {
        {"RegGetValueW with data but no size",
         [&] { return RegGetValueW(nullptr, nullptr, WIDE("Value"), RRF_RT_ANY, nullptr, &value, nullptr); }},
        {"RegGetValueW in both views",
         [&] {
             return RegGetValueW(nullptr, nullptr, WIDE("Value"),
                                 RRF_RT_ANY | RRF_SUBKEY_WOW6432KEY | RRF_SUBKEY_WOW6464KEY, nullptr, &value,
                                 &size);
         }},
        {"RegQueryValueExW with a reserved pointer",
         [&] { return RegQueryValueExW(nullptr, WIDE("Value"), &reserved, nullptr, nullptr, &size); }},
        {"RegQueryValueExW with data but no size",
         [&] {
             return RegQueryValueExW(nullptr, WIDE("Value"), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&value), nullptr);
         }},
        {"RegOpenKeyExW without a result",
         [&] { return RegOpenKeyExW(nullptr, WIDE("Microsoft"), 0, KEY_QUERY_VALUE, nullptr); }},
        {"RegCreateKeyExW with reserved set",
         [&] {
             return RegCreateKeyExW(nullptr, WIDE("QuarrowRegistryHandlesTest"), 1, nullptr,
                                    REG_OPTION_VOLATILE, KEY_QUERY_VALUE, nullptr, &out, nullptr);
         }},
        {"RegDeleteKeyExW without a sub key", [&] { return RegDeleteKeyExW(nullptr, nullptr, 0, 0); }},
        {"RegSetValueExW with a size but no data",
         [&] {
             return RegSetValueExW(nullptr, WIDE("QuarrowRegistryHandlesTest"), 0, REG_DWORD, nullptr, 4);
         },
         ERROR_NOACCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.error);
    }
}

TEST(RegistryHandles, AKeyClosesOnceAndThePredefinedKeyAlways) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE"), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // HKEY_LOCAL_MACHINE is never open: closing it succeeds, as often as asked, and it stays usable.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    quarrow::unique_hkey software;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE"), 0, KEY_QUERY_VALUE, software.put()),
              ERROR_SUCCESS);
}

// With RRF_ZEROONFAILURE a read that fails clears the buffer offered (and nothing past it), a missing
// value too; a sub key that cannot be opened fails before any read and leaves the buffer alone.
TEST(RegistryHandles, GetValueClearsTheBufferOfAFailedReadOnly) {
    struct Case {
        const char* what;
        HKEY key;
        const WCHAR* sub_key;
        LSTATUS status;
        bool cleared;
    };
    const Case cases[] = {
        {"a missing value", HKEY_LOCAL_MACHINE, WIDE("SOFTWARE"), ERROR_FILE_NOT_FOUND, true},
        {"a missing key", HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\QuarrowRegistryHandlesTest"),
         ERROR_FILE_NOT_FOUND, false},
        {"a sub key of a handle that is not a key", nullptr, WIDE("SOFTWARE"), ERROR_INVALID_HANDLE, false},
    };
    for (const Case& c : cases) {
        for (const bool zero : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (zero ? " with" : " without") << " RRF_ZEROONFAILURE");
            struct {
                DWORD value;
                DWORD guard;
            } buffer{0xAAAAAAAA, 0xBBBBBBBB};
            DWORD size = sizeof(buffer.value);
            EXPECT_EQ(RegGetValueW(c.key, c.sub_key, WIDE("QuarrowRegistryHandlesTest"),
                                   RRF_RT_ANY | (zero ? RRF_ZEROONFAILURE : 0), nullptr, &buffer.value,
                                   &size),
                      c.status);
            EXPECT_EQ(buffer.value, zero && c.cleared ? 0U : 0xAAAAAAAAU);
            EXPECT_EQ(buffer.guard, 0xBBBBBBBBU);
        }
    }
}

} // namespace
