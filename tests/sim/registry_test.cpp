// The simulated registry's refusals: the order of its checks, keys deleted while open, the access a
// handle was opened for, what only administrators may do, the keys that stay, RegGetValueW's types and
// sizes, the 32-bit view and volatile keys. Everything here writes below HKEY_LOCAL_MACHINE, switches
// the administrator or injects faults, so it runs on the simulated machine only.

#include "platform/owners.hpp"
#include "platform/win32.hpp"
#include "sim/core/faults.hpp"
#include "sim/registry/registry.hpp"
#include "sim/security/security.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using quarrow::unique_handle;
using quarrow::unique_hkey;

constexpr DWORD injected = 4242;
const char16_t* const key_path = u"SOFTWARE\\Quarrow\\Key";

// A value never handed out as a key.
HKEY not_a_key() {
    return reinterpret_cast<HKEY>(std::uintptr_t{0x1234}); // NOLINT(performance-no-int-to-ptr)
}

class Registry : public testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }
    static void fresh() {
        sim::faults::clear();
        sim::registry::reset();
        sim::security::reset();
    }

    static unique_hkey open(const char16_t* path, REGSAM access) {
        unique_hkey key;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, key.put()), ERROR_SUCCESS);
        return key;
    }
    static std::optional<DWORD> dword(const char16_t* path, const char16_t* name) {
        const auto value = sim::registry::value(path, name);
        if (!value || value->data.size() != sizeof(DWORD)) {
            return std::nullopt;
        }
        DWORD result = 0;
        std::memcpy(&result, value->data.data(), sizeof(result));
        return result;
    }
};

LSTATUS set_dword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LSTATUS query(HKEY key, const char16_t* name) {
    DWORD size = 0;
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
}

LSTATUS get(HKEY key, const char16_t* sub_key, const char16_t* name) {
    DWORD size = 0;
    return RegGetValueW(key, sub_key, name, RRF_RT_ANY, nullptr, nullptr, &size);
}

LSTATUS open_below(HKEY key, const char16_t* sub_key, REGSAM access = KEY_READ) {
    unique_hkey opened;
    return RegOpenKeyExW(key, sub_key, 0, access, opened.put());
}

LSTATUS create_below(HKEY key, const char16_t* sub_key, REGSAM access = KEY_READ, DWORD options = 0,
                     DWORD* disposition = nullptr) {
    unique_hkey created;
    return RegCreateKeyExW(key, sub_key, 0, nullptr, options, access, nullptr, created.put(), disposition);
}

// ---- The order of the checks ----------------------------------------------------------------------------

// An injected fault answers before anything is checked; then the arguments are checked, then the handle.
TEST_F(Registry, AFaultComesFirstThenTheArgumentsThenTheHandle) {
    DWORD size = 4;
    DWORD reserved = 0;
    HKEY out = nullptr;
    struct Case {
        const char* function;
        std::function<LSTATUS(HKEY)> refused; // wrong arguments (none for a function without a check)
        LSTATUS argument_error;
        std::function<LSTATUS(HKEY)> valid; // right arguments
    };
    const Case cases[] = {
        {"RegGetValueW",
         [&](HKEY key) { return RegGetValueW(key, nullptr, u"Value", RRF_RT_ANY, nullptr, &size, nullptr); },
         ERROR_INVALID_PARAMETER, [&](HKEY key) { return get(key, nullptr, u"Value"); }},
        {"RegCreateKeyExW",
         [&](HKEY key) {
             return RegCreateKeyExW(key, u"Sub", 1, nullptr, 0, KEY_READ, nullptr, &out, nullptr);
         },
         ERROR_INVALID_PARAMETER, [&](HKEY key) { return create_below(key, u"Sub"); }},
        {"RegOpenKeyExW", [&](HKEY key) { return RegOpenKeyExW(key, u"Sub", 0, KEY_READ, nullptr); },
         ERROR_INVALID_PARAMETER, [&](HKEY key) { return open_below(key, u"Sub"); }},
        {"RegSetValueExW", [&](HKEY key) { return RegSetValueExW(key, u"Value", 0, REG_DWORD, nullptr, 4); },
         ERROR_NOACCESS, [&](HKEY key) { return set_dword(key, u"Value", 1); }},
        {"RegQueryValueExW",
         [&](HKEY key) { return RegQueryValueExW(key, u"Value", &reserved, nullptr, nullptr, &size); },
         ERROR_INVALID_PARAMETER, [&](HKEY key) { return query(key, u"Value"); }},
        {"RegDeleteKeyExW", [&](HKEY key) { return RegDeleteKeyExW(key, nullptr, 0, 0); },
         ERROR_INVALID_PARAMETER, [&](HKEY key) { return RegDeleteKeyExW(key, u"Sub", 0, 0); }},
        {"RegDeleteValueW", nullptr, 0, [&](HKEY key) { return RegDeleteValueW(key, u"Value"); }},
        {"RegCloseKey", nullptr, 0, [&](HKEY key) { return RegCloseKey(key); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const auto& worst = c.refused ? c.refused : c.valid;
        sim::faults::inject(c.function, injected);
        EXPECT_EQ(worst(not_a_key()), static_cast<LSTATUS>(injected));
        EXPECT_FALSE(sim::faults::pending(c.function));
        if (c.refused) {
            EXPECT_EQ(c.refused(not_a_key()), c.argument_error);
        }
        EXPECT_EQ(c.valid(not_a_key()), ERROR_INVALID_HANDLE);
    }
}

// A call that a fault answers changes nothing: no key is made, opened or closed, no value is written.
TEST_F(Registry, ACallAnsweredByAFaultChangesNothing) {
    sim::registry::set_dword(key_path, u"Value", 7);
    const unique_hkey key = open(key_path, KEY_ALL_ACCESS);
    const std::size_t open_keys = sim::registry::open_key_count();
    struct Case {
        const char* function;
        std::function<LSTATUS()> call;
    };
    const Case cases[] = {
        {"RegCreateKeyExW", [&] { return create_below(key.get(), u"Created", KEY_ALL_ACCESS); }},
        {"RegOpenKeyExW", [&] { return open_below(HKEY_LOCAL_MACHINE, key_path); }},
        {"RegSetValueExW", [&] { return set_dword(key.get(), u"Value", 8); }},
        {"RegDeleteValueW", [&] { return RegDeleteValueW(key.get(), u"Value"); }},
        {"RegDeleteKeyExW", [&] { return RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, 0); }},
        {"RegCloseKey", [&] { return RegCloseKey(key.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        sim::faults::inject(c.function, injected);
        EXPECT_EQ(c.call(), static_cast<LSTATUS>(injected));
        EXPECT_EQ(sim::registry::open_key_count(), open_keys);
        EXPECT_EQ(dword(key_path, u"Value"), 7U);
        EXPECT_TRUE(sim::registry::key_exists(key_path));
        EXPECT_FALSE(sim::registry::key_exists(u"SOFTWARE\\Quarrow\\Key\\Created"));
    }
    EXPECT_TRUE(sim::registry::create_calls().empty());
}

// ---- Keys deleted while open ----------------------------------------------------------------------------

// Every function given a handle of a deleted key answers ERROR_KEY_DELETED, whether the key went with the
// tree above it or by itself, and even once a new key of the same name exists; the handle still closes.
TEST_F(Registry, AHandleOfADeletedKeyAnswersKeyDeleted) {
    struct Deletion {
        const char* what;
        std::function<void()> remove;
    };
    const Deletion deletions[] = {
        {"with the tree above it", [] { EXPECT_TRUE(sim::registry::delete_key(u"SOFTWARE\\Quarrow")); }},
        {"through RegDeleteKeyExW",
         [] { EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, 0), ERROR_SUCCESS); }},
        {"and made again",
         [] {
             EXPECT_TRUE(sim::registry::delete_key(key_path));
             sim::registry::set_dword(key_path, u"Value", 8);
         }},
        {"by a reset of the registry", [] { sim::registry::reset(); }},
    };
    struct Case {
        const char* call;
        std::function<LSTATUS(HKEY)> run;
    };
    const Case cases[] = {
        {"RegGetValueW", [](HKEY key) { return get(key, nullptr, u"Value"); }},
        {"RegGetValueW below", [](HKEY key) { return get(key, u"Child", u"Value"); }},
        {"RegQueryValueExW", [](HKEY key) { return query(key, u"Value"); }},
        {"RegSetValueExW", [](HKEY key) { return set_dword(key, u"Value", 9); }},
        {"RegDeleteValueW", [](HKEY key) { return RegDeleteValueW(key, u"Value"); }},
        {"RegOpenKeyExW itself", [](HKEY key) { return open_below(key, nullptr); }},
        {"RegOpenKeyExW below", [](HKEY key) { return open_below(key, u"Child"); }},
        {"RegCreateKeyExW below", [](HKEY key) { return create_below(key, u"Child", KEY_ALL_ACCESS); }},
        {"RegDeleteKeyExW below", [](HKEY key) { return RegDeleteKeyExW(key, u"Child", 0, 0); }},
    };
    for (const Deletion& deletion : deletions) {
        SCOPED_TRACE(deletion.what);
        sim::registry::set_dword(key_path, u"Value", 7);
        unique_hkey key = open(key_path, KEY_ALL_ACCESS);
        deletion.remove();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.call);
            EXPECT_EQ(c.run(key.get()), ERROR_KEY_DELETED);
        }
        EXPECT_FALSE(sim::registry::key_exists(u"SOFTWARE\\Quarrow\\Key\\Child"));
        EXPECT_EQ(RegCloseKey(key.release()), ERROR_SUCCESS);
        EXPECT_EQ(sim::registry::open_key_count(), 0U);
        sim::registry::reset();
    }
}

// A handle refuses what it was not opened for before it tells that its key is gone.
TEST_F(Registry, AccessIsCheckedBeforeTheKeyIsFoundDeleted) {
    sim::registry::set_dword(key_path, u"Value", 7);
    const unique_hkey reading = open(key_path, KEY_QUERY_VALUE);
    const unique_hkey writing = open(key_path, KEY_SET_VALUE);
    ASSERT_TRUE(sim::registry::delete_key(key_path));
    EXPECT_EQ(set_dword(reading.get(), u"Value", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reading.get(), u"Value"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(query(writing.get(), u"Value"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(get(writing.get(), nullptr, u"Value"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(query(reading.get(), u"Value"), ERROR_KEY_DELETED);
    EXPECT_EQ(set_dword(writing.get(), u"Value", 1), ERROR_KEY_DELETED);
}

// ---- Access -----------------------------------------------------------------------------------------------

// A handle reads values only when opened with KEY_QUERY_VALUE and writes or deletes them only with
// KEY_SET_VALUE; a refused write leaves the value as it was.
TEST_F(Registry, AHandleDoesOnlyWhatItWasOpenedFor) {
    struct Case {
        const char* what;
        REGSAM access;
        bool reads;
        bool writes;
    };
    const Case cases[] = {
        {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, true, false}, {"KEY_READ", KEY_READ, true, false},
        {"KEY_SET_VALUE", KEY_SET_VALUE, false, true},     {"KEY_WRITE", KEY_WRITE, false, true},
        {"KEY_NOTIFY", KEY_NOTIFY, false, false},          {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::registry::set_dword(key_path, u"Value", 7);
        sim::registry::set_dword(key_path, u"Doomed", 1);
        const unique_hkey key = open(key_path, c.access);
        const DWORD read = c.reads ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
        const DWORD write = c.writes ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
        EXPECT_EQ(query(key.get(), u"Value"), read);
        EXPECT_EQ(get(key.get(), nullptr, u"Value"), read);
        EXPECT_EQ(get(key.get(), u"", u"Value"), read);
        EXPECT_EQ(set_dword(key.get(), u"Value", 8), write);
        EXPECT_EQ(RegDeleteValueW(key.get(), u"Doomed"), write);
        EXPECT_EQ(dword(key_path, u"Value"), c.writes ? 8U : 7U);
        EXPECT_EQ(sim::registry::value(key_path, u"Doomed").has_value(), !c.writes);
        // A sub key is read through a handle of its own, whatever the access of the handle it is named below.
        sim::registry::set_dword(u"SOFTWARE\\Quarrow\\Key\\Child", u"Value", 3);
        EXPECT_EQ(get(key.get(), u"Child", u"Value"), ERROR_SUCCESS);
    }
}

// HKEY_LOCAL_MACHINE is written by administrators only: anyone else may open existing keys for reading,
// and nothing more.
TEST_F(Registry, OnlyAnAdministratorCreatesWritesOrDeletesKeys) {
    struct Case {
        const char* what;
        std::function<LSTATUS()> call;
        LSTATUS as_administrator;
        LSTATUS as_user;
    };
    DWORD disposition = 0;
    const Case cases[] = {
        {"create a new key", [&] { return create_below(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\New"); },
         ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {"create an existing key to read",
         [&] { return create_below(HKEY_LOCAL_MACHINE, key_path, KEY_READ, 0, &disposition); }, ERROR_SUCCESS,
         ERROR_SUCCESS},
        {"create an existing key to write",
         [&] { return create_below(HKEY_LOCAL_MACHINE, key_path, KEY_SET_VALUE); }, ERROR_SUCCESS,
         ERROR_ACCESS_DENIED},
        {"create an existing key to make sub keys",
         [&] { return create_below(HKEY_LOCAL_MACHINE, key_path, KEY_CREATE_SUB_KEY); }, ERROR_SUCCESS,
         ERROR_ACCESS_DENIED},
        {"open to read", [&] { return open_below(HKEY_LOCAL_MACHINE, key_path, KEY_READ); }, ERROR_SUCCESS,
         ERROR_SUCCESS},
        {"open to set values", [&] { return open_below(HKEY_LOCAL_MACHINE, key_path, KEY_SET_VALUE); },
         ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {"open to write", [&] { return open_below(HKEY_LOCAL_MACHINE, key_path, KEY_WRITE); }, ERROR_SUCCESS,
         ERROR_ACCESS_DENIED},
        {"open for everything", [&] { return open_below(HKEY_LOCAL_MACHINE, key_path, KEY_ALL_ACCESS); },
         ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {"open to delete", [&] { return open_below(HKEY_LOCAL_MACHINE, key_path, 0x00010000 /* DELETE */); },
         ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {"delete a key", [&] { return RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, 0); }, ERROR_SUCCESS,
         ERROR_ACCESS_DENIED},
    };
    for (const bool administrator : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (administrator ? " as administrator" : " as user"));
            sim::registry::reset();
            sim::registry::create_key(key_path);
            sim::security::set_administrator(administrator);
            EXPECT_EQ(c.call(), administrator ? c.as_administrator : c.as_user);
            EXPECT_EQ(sim::registry::open_key_count(), 0U);
            if (!administrator) {
                EXPECT_TRUE(sim::registry::key_exists(key_path));
                EXPECT_FALSE(sim::registry::key_exists(u"SOFTWARE\\Quarrow\\New"));
            }
        }
    }
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
}

// The root and the keys that every machine has stay, whoever asks and however they are named.
TEST_F(Registry, TheRootAndTheHiveKeysStay) {
    sim::registry::create_key(key_path);
    const unique_hkey software = open(u"SOFTWARE", KEY_ALL_ACCESS);
    struct Case {
        const char* what;
        HKEY key;
        const char16_t* sub_key;
    };
    const Case cases[] = {
        {"the root", HKEY_LOCAL_MACHINE, u""},         {"SOFTWARE", HKEY_LOCAL_MACHINE, u"SOFTWARE"},
        {"software", HKEY_LOCAL_MACHINE, u"software"}, {"SOFTWARE\\", HKEY_LOCAL_MACHINE, u"SOFTWARE\\"},
        {"SYSTEM", HKEY_LOCAL_MACHINE, u"SYSTEM"},     {"SOFTWARE through its handle", software.get(), u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RegDeleteKeyExW(c.key, c.sub_key, 0, 0), ERROR_ACCESS_DENIED);
    }
    EXPECT_TRUE(sim::registry::key_exists(u"SOFTWARE"));
    EXPECT_TRUE(sim::registry::key_exists(u"SYSTEM"));
    EXPECT_TRUE(sim::registry::key_exists(key_path));
    // The root holds no values of its own to write or delete, and is only read.
    EXPECT_EQ(set_dword(HKEY_LOCAL_MACHINE, u"Value", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"Value"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, u"Value"), ERROR_FILE_NOT_FOUND);
}

// Only a key without sub keys is deleted; the sub keys go first.
TEST_F(Registry, AKeyWithSubKeysIsNotDeleted) {
    sim::registry::create_key(u"SOFTWARE\\Quarrow\\Key\\Child");
    const char16_t* const child = u"SOFTWARE\\Quarrow\\Key\\Child";
    struct Step {
        const char16_t* path;
        LSTATUS status;
    };
    const Step steps[] = {
        {u"SOFTWARE\\Quarrow", ERROR_ACCESS_DENIED},
        {key_path, ERROR_ACCESS_DENIED},
        {child, ERROR_SUCCESS},
        {key_path, ERROR_SUCCESS},
        {key_path, ERROR_FILE_NOT_FOUND},
        {u"SOFTWARE\\Quarrow", ERROR_SUCCESS},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "delete " << std::string(step.path, step.path + 1) << "...");
        const bool existed = sim::registry::key_exists(step.path);
        EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, step.path, 0, 0), step.status);
        EXPECT_EQ(sim::registry::key_exists(step.path), existed && step.status != ERROR_SUCCESS);
    }
}

// ---- Closing --------------------------------------------------------------------------------------------

TEST_F(Registry, AKeyClosesOnceAndTheRootAlways) {
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(sim::registry::open_key_count(), 0U);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(sim::registry::open_key_count(), 1U);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(sim::registry::open_key_count(), 1U);
    sim::faults::inject("RegCloseKey", injected);
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(injected));
    EXPECT_EQ(sim::registry::open_key_count(), 1U);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(sim::registry::open_key_count(), 0U);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Keys and kernel objects are told apart by their handles, however many kernel handles came before.
TEST_F(Registry, NoKernelHandleIsTakenForAKey) {
    const unique_hkey key = open(u"SOFTWARE", KEY_READ);
    for (int i = 0; i < 5000; ++i) {
        const unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event.valid());
        ASSERT_NE(reinterpret_cast<HKEY>(event.get()), key.get()) << "after " << i << " events";
        ASSERT_EQ(query(reinterpret_cast<HKEY>(event.get()), u"Value"), ERROR_INVALID_HANDLE)
            << "after " << i << " events";
    }
}

// ---- RegGetValueW -----------------------------------------------------------------------------------------

std::vector<BYTE> bytes(std::initializer_list<int> values) {
    std::vector<BYTE> result;
    for (const int v : values) {
        result.push_back(static_cast<BYTE>(v));
    }
    return result;
}

std::vector<BYTE> units(std::u16string_view text) {
    std::vector<BYTE> result(text.size() * 2);
    std::memcpy(result.data(), text.data(), result.size());
    return result;
}

// What RegGetValueW answers for each kind of value, type restriction and buffer: the status, the size
// it reports and, on success, the type and the data (strings always with their terminating NUL).
TEST_F(Registry, GetValueRestrictsTypesAndReportsSizes) {
    const char16_t* const path = u"SOFTWARE\\Quarrow\\Values";
    const std::u16string_view abc(u"abc\0", 4);
    const std::u16string_view two(u"a\0b\0\0", 5);
    sim::registry::set_value(path, u"sz", REG_SZ, units(abc));
    sim::registry::set_value(path, u"unterminated", REG_SZ, units(u"abc"));
    sim::registry::set_value(path, u"expand", REG_EXPAND_SZ, units(abc));
    sim::registry::set_value(path, u"multi", REG_MULTI_SZ, units(two));
    sim::registry::set_value(path, u"dword", REG_DWORD, bytes({7, 0, 0, 0}));
    sim::registry::set_value(path, u"qword", REG_QWORD, bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    sim::registry::set_value(path, u"binary3", REG_BINARY, bytes({1, 2, 3}));
    sim::registry::set_value(path, u"binary4", REG_BINARY, bytes({1, 2, 3, 4}));
    sim::registry::set_value(path, u"binary8", REG_BINARY, bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    struct Case {
        const char16_t* value;
        DWORD flags;
        DWORD offered; // 0: no buffer, the size only
        LSTATUS status;
        std::optional<DWORD> size; // none where it is not pinned
        std::vector<BYTE> data;    // on success with a buffer
    };
    const Case cases[] = {
        {u"sz", RRF_RT_REG_SZ, 16, ERROR_SUCCESS, 8, units(abc)},
        {u"sz", RRF_RT_REG_SZ, 0, ERROR_SUCCESS, 8, {}},
        {u"sz", RRF_RT_REG_SZ, 8, ERROR_SUCCESS, 8, units(abc)},
        {u"sz", RRF_RT_REG_SZ, 7, ERROR_MORE_DATA, 8, {}},
        {u"sz", RRF_RT_ANY, 16, ERROR_SUCCESS, 8, units(abc)},
        {u"sz", RRF_RT_REG_DWORD, 16, ERROR_UNSUPPORTED_TYPE, std::nullopt, {}},
        {u"sz", RRF_RT_REG_MULTI_SZ, 16, ERROR_UNSUPPORTED_TYPE, std::nullopt, {}},
        {u"unterminated", RRF_RT_REG_SZ, 16, ERROR_SUCCESS, 8, units(abc)},
        {u"unterminated", RRF_RT_REG_SZ, 6, ERROR_MORE_DATA, 8, {}},
        {u"unterminated", RRF_RT_REG_SZ, 0, ERROR_SUCCESS, 8, {}},
        {u"expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, 16, ERROR_SUCCESS, 8, units(abc)},
        {u"expand", RRF_RT_REG_SZ, 16, ERROR_UNSUPPORTED_TYPE, std::nullopt, {}},
        {u"multi", RRF_RT_REG_MULTI_SZ, 16, ERROR_SUCCESS, 10, units(two)},
        {u"multi", RRF_RT_REG_MULTI_SZ, 9, ERROR_MORE_DATA, 10, {}},
        {u"multi", RRF_RT_REG_SZ, 16, ERROR_UNSUPPORTED_TYPE, std::nullopt, {}},
        {u"dword", RRF_RT_DWORD, 4, ERROR_SUCCESS, 4, bytes({7, 0, 0, 0})},
        {u"dword", RRF_RT_REG_DWORD, 3, ERROR_MORE_DATA, 4, {}},
        {u"dword", RRF_RT_QWORD, 8, ERROR_UNSUPPORTED_TYPE, std::nullopt, {}},
        {u"qword", RRF_RT_QWORD, 8, ERROR_SUCCESS, 8, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {u"qword", RRF_RT_REG_QWORD, 4, ERROR_MORE_DATA, 8, {}},
        {u"qword", RRF_RT_DWORD, 8, ERROR_UNSUPPORTED_TYPE, std::nullopt, {}},
        // Binary data stands in for a DWORD or a QWORD at exactly that size, and only where both are asked.
        {u"binary4", RRF_RT_DWORD, 4, ERROR_SUCCESS, 4, bytes({1, 2, 3, 4})},
        {u"binary4", RRF_RT_REG_DWORD, 4, ERROR_UNSUPPORTED_TYPE, std::nullopt, {}},
        {u"binary4", RRF_RT_REG_BINARY, 4, ERROR_SUCCESS, 4, bytes({1, 2, 3, 4})},
        {u"binary4", RRF_RT_QWORD, 8, ERROR_DATATYPE_MISMATCH, std::nullopt, {}},
        {u"binary3", RRF_RT_DWORD, 4, ERROR_DATATYPE_MISMATCH, std::nullopt, {}},
        {u"binary8", RRF_RT_QWORD, 8, ERROR_SUCCESS, 8, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {u"binary8", RRF_RT_DWORD, 8, ERROR_DATATYPE_MISMATCH, std::nullopt, {}},
        {u"missing", RRF_RT_ANY, 16, ERROR_FILE_NOT_FOUND, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value))
                     << " flags 0x" << std::hex << c.flags << " offered " << std::dec << c.offered);
        std::vector<BYTE> buffer(c.offered, 0xEE);
        DWORD size = c.offered;
        DWORD type = 0xFFFF;
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, path, c.value, c.flags, &type,
                               c.offered != 0 ? buffer.data() : nullptr, &size),
                  c.status);
        if (c.size) {
            EXPECT_EQ(size, *c.size);
        }
        if (c.status == ERROR_SUCCESS) {
            EXPECT_EQ(type, sim::registry::value(path, c.value)->type);
            if (c.offered != 0) {
                buffer.resize(size);
                EXPECT_EQ(buffer, c.data);
            }
        }
    }
}

// With RRF_ZEROONFAILURE a failed read clears the buffer offered, all of it and nothing past it; without
// it the buffer is left to the read. A key that cannot be opened is no failed read: nothing is cleared.
TEST_F(Registry, GetValueClearsTheBufferOfAFailedRead) {
    const char16_t* const path = u"SOFTWARE\\Quarrow\\Values";
    sim::registry::set_value(path, u"qword", REG_QWORD, bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    sim::registry::set_string(path, u"sz", u"abc");
    sim::registry::set_value(path, u"binary3", REG_BINARY, bytes({1, 2, 3}));
    const unique_hkey writing = open(path, KEY_SET_VALUE);
    struct Case {
        const char* what;
        HKEY key;
        const char16_t* sub_key;
        const char16_t* value;
        DWORD flags;
        LSTATUS status;
        bool cleared;
    };
    const Case cases[] = {
        {"too small", HKEY_LOCAL_MACHINE, path, u"qword", RRF_RT_QWORD, ERROR_MORE_DATA, true},
        {"another type", HKEY_LOCAL_MACHINE, path, u"sz", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, true},
        {"another size", HKEY_LOCAL_MACHINE, path, u"binary3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, true},
        {"a missing value", HKEY_LOCAL_MACHINE, path, u"missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, true},
        {"a key not to read", writing.get(), nullptr, u"qword", RRF_RT_ANY, ERROR_ACCESS_DENIED, true},
        {"a missing key", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\Missing", u"qword", RRF_RT_ANY,
         ERROR_FILE_NOT_FOUND, false},
    };
    for (const Case& c : cases) {
        for (const bool zero : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (zero ? " with" : " without") << " RRF_ZEROONFAILURE");
            struct {
                BYTE data[6];
                BYTE guard[4];
            } buffer{};
            std::memset(buffer.data, 0xEE, sizeof(buffer.data));
            std::memset(buffer.guard, 0xBB, sizeof(buffer.guard));
            DWORD size = sizeof(buffer.data);
            EXPECT_EQ(RegGetValueW(c.key, c.sub_key, c.value, c.flags | (zero ? RRF_ZEROONFAILURE : 0),
                                   nullptr, buffer.data, &size),
                      c.status);
            const bool cleared = zero && c.cleared;
            for (const BYTE b : buffer.data) {
                if (cleared) {
                    EXPECT_EQ(b, 0);
                } else if (c.status != ERROR_UNSUPPORTED_TYPE && c.status != ERROR_DATATYPE_MISMATCH) {
                    EXPECT_EQ(b, 0xEE); // a read that failed before any data was copied
                }
            }
            for (const BYTE b : buffer.guard) {
                EXPECT_EQ(b, 0xBB);
            }
        }
    }
}

// ---- The 32-bit view --------------------------------------------------------------------------------------

// In the 32-bit view a key below SOFTWARE lives below SOFTWARE\WOW6432Node; elsewhere, and when named
// there already, the path is taken as it is.
TEST_F(Registry, TheThirtyTwoBitViewLivesBelowWow6432Node) {
    struct Case {
        const char16_t* named;
        const char16_t* stored;
    };
    const Case cases[] = {
        {u"SOFTWARE\\Quarrow\\View", u"SOFTWARE\\WOW6432Node\\Quarrow\\View"},
        {u"software\\Quarrow\\View", u"SOFTWARE\\WOW6432Node\\Quarrow\\View"},
        {u"SOFTWARE\\WOW6432Node\\Quarrow\\View", u"SOFTWARE\\WOW6432Node\\Quarrow\\View"},
        {u"SOFTWARE\\wow6432node\\Quarrow\\View", u"SOFTWARE\\WOW6432Node\\Quarrow\\View"},
        {u"SYSTEM\\Quarrow\\View", u"SYSTEM\\Quarrow\\View"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.named, c.named + std::char_traits<char16_t>::length(c.named)));
        sim::registry::reset();
        DWORD disposition = 0;
        EXPECT_EQ(
            create_below(HKEY_LOCAL_MACHINE, c.named, KEY_ALL_ACCESS | KEY_WOW64_32KEY, 0, &disposition),
            ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        EXPECT_TRUE(sim::registry::key_exists(c.stored));
        if (std::u16string_view(c.stored) != u"SYSTEM\\Quarrow\\View") {
            EXPECT_FALSE(sim::registry::key_exists(u"SOFTWARE\\Quarrow\\View"));
        }
        sim::registry::set_dword(c.stored, u"Value", 32);
        DWORD value = 0;
        DWORD size = sizeof(value);
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, c.named, u"Value", RRF_RT_DWORD | RRF_SUBKEY_WOW6432KEY,
                               nullptr, &value, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, 32U);
        EXPECT_EQ(open_below(HKEY_LOCAL_MACHINE, c.named, KEY_READ | KEY_WOW64_32KEY), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, c.named, KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
        EXPECT_FALSE(sim::registry::key_exists(c.stored));
    }
}

// The two views hold keys of the same name apart.
TEST_F(Registry, TheTwoViewsHoldTheirOwnKeys) {
    sim::registry::set_dword(u"SOFTWARE\\Quarrow\\View", u"Value", 64);
    DWORD value = 0;
    DWORD size = sizeof(value);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\View", u"Value",
                           RRF_RT_DWORD | RRF_SUBKEY_WOW6432KEY, nullptr, &value, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(open_below(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\View", KEY_READ | KEY_WOW64_32KEY),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\View", KEY_WOW64_32KEY, 0),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\View", u"Value",
                           RRF_RT_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 64U);
    EXPECT_TRUE(sim::registry::key_exists(u"SOFTWARE\\Quarrow\\View"));
}

// ---- Volatile keys ----------------------------------------------------------------------------------------

// A stable key cannot be created below a volatile one; a volatile key can go anywhere.
TEST_F(Registry, AStableKeyCannotLiveBelowAVolatileOne) {
    sim::registry::create_key(u"SOFTWARE\\Quarrow\\Stable");
    sim::registry::create_key(u"SOFTWARE\\Quarrow\\Volatile", true);
    struct Case {
        const char16_t* path;
        DWORD options;
        LSTATUS status;
    };
    const Case cases[] = {
        {u"SOFTWARE\\Quarrow\\Stable\\Child", REG_OPTION_NON_VOLATILE, ERROR_SUCCESS},
        {u"SOFTWARE\\Quarrow\\Stable\\Fleeting", REG_OPTION_VOLATILE, ERROR_SUCCESS},
        {u"SOFTWARE\\Quarrow\\Volatile\\Child", REG_OPTION_NON_VOLATILE, ERROR_CHILD_MUST_BE_VOLATILE},
        {u"SOFTWARE\\Quarrow\\Volatile\\Far\\Below", REG_OPTION_NON_VOLATILE, ERROR_CHILD_MUST_BE_VOLATILE},
        {u"SOFTWARE\\Quarrow\\Volatile\\Fleeting", REG_OPTION_VOLATILE, ERROR_SUCCESS},
        // An existing key is opened as it is, whatever the options ask.
        {u"SOFTWARE\\Quarrow\\Volatile", REG_OPTION_NON_VOLATILE, ERROR_SUCCESS},
        {u"SOFTWARE\\Quarrow\\Stable", REG_OPTION_VOLATILE, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        const bool existed = sim::registry::key_exists(c.path);
        const bool was_volatile = sim::registry::key_is_volatile(c.path);
        EXPECT_EQ(create_below(HKEY_LOCAL_MACHINE, c.path, KEY_ALL_ACCESS, c.options), c.status);
        EXPECT_EQ(sim::registry::key_exists(c.path), existed || c.status == ERROR_SUCCESS);
        if (existed) {
            EXPECT_EQ(sim::registry::key_is_volatile(c.path), was_volatile);
        } else if (c.status == ERROR_SUCCESS) {
            EXPECT_EQ(sim::registry::key_is_volatile(c.path), c.options == REG_OPTION_VOLATILE);
        }
    }
    EXPECT_FALSE(sim::registry::key_exists(u"SOFTWARE\\Quarrow\\Volatile\\Far"));
    EXPECT_EQ(sim::registry::open_key_count(), 0U);
}

// A restart takes the volatile keys with everything below them; stable keys and their values stay, and a
// handle of a key that went answers ERROR_KEY_DELETED.
TEST_F(Registry, VolatileKeysAreGoneAfterARestart) {
    sim::registry::set_dword(u"SOFTWARE\\Quarrow\\Stable", u"Value", 1);
    ASSERT_EQ(create_below(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\Stable\\Fleeting", KEY_ALL_ACCESS,
                           REG_OPTION_VOLATILE),
              ERROR_SUCCESS);
    ASSERT_EQ(create_below(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\Stable\\Fleeting\\Below", KEY_ALL_ACCESS,
                           REG_OPTION_VOLATILE),
              ERROR_SUCCESS);
    ASSERT_EQ(create_below(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quarrow\\Gone\\Too", KEY_ALL_ACCESS,
                           REG_OPTION_VOLATILE),
              ERROR_SUCCESS);
    const unique_hkey fleeting = open(u"SOFTWARE\\Quarrow\\Stable\\Fleeting", KEY_ALL_ACCESS);
    sim::registry::restart();
    struct Case {
        const char16_t* path;
        bool stays;
    };
    const Case cases[] = {
        {u"SOFTWARE", true},
        {u"SOFTWARE\\Quarrow", true},
        {u"SOFTWARE\\Quarrow\\Stable", true},
        {u"SOFTWARE\\Quarrow\\Stable\\Fleeting", false},
        {u"SOFTWARE\\Quarrow\\Stable\\Fleeting\\Below", false},
        // Missing keys on the way to a volatile one are made volatile with it.
        {u"SOFTWARE\\Quarrow\\Gone", false},
        {u"SOFTWARE\\Quarrow\\Gone\\Too", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(sim::registry::key_exists(c.path), c.stays);
        EXPECT_EQ(open_below(HKEY_LOCAL_MACHINE, c.path), c.stays ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(dword(u"SOFTWARE\\Quarrow\\Stable", u"Value"), 1U);
    EXPECT_EQ(query(fleeting.get(), u"Value"), ERROR_KEY_DELETED);
}

} // namespace
