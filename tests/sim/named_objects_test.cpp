// Named events and mutexes within one process, as Windows behaves.

#include "names.hpp"
#include "platform/owners.hpp"
#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using quarrow::unique_handle;
using quarrow::test::unique_name;

class NamedObjects : public testing::TestWithParam<const char*> {
protected:
    wide_string name(const char* label) const { return unique_name(GetParam(), label); }
};

TEST_P(NamedObjects, SecondCreationOpensTheSameMutex) {
    const auto text = name("mutex");
    SetLastError(1234);
    unique_handle first(CreateMutexW(nullptr, TRUE, text.c_str()));
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The initial ownership that the second creation asks for is not granted: the mutex exists.
    DWORD error = 0;
    DWORD other_wait = WAIT_FAILED;
    std::thread other([&] {
        unique_handle second(CreateMutexW(nullptr, TRUE, text.c_str()));
        error = GetLastError();
        other_wait = WaitForSingleObject(second.get(), 0);
    });
    other.join();
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(other_wait, WAIT_TIMEOUT); // the first thread still owns it

    unique_handle again(CreateMutexW(nullptr, FALSE, text.c_str()));
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(again.get(), first.get());
    // One object behind both handles: owned through one, released through the other.
    EXPECT_TRUE(ReleaseMutex(again.get()));
    EXPECT_FALSE(ReleaseMutex(first.get()));
}

TEST_P(NamedObjects, SecondCreationOpensTheSameEventAndKeepsItsKind) {
    const auto text = name("event");
    unique_handle first(CreateEventW(nullptr, TRUE, FALSE, text.c_str()));
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The second creation's kind and initial state are ignored.
    unique_handle second(CreateEventW(nullptr, FALSE, TRUE, text.c_str()));
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(second.get()));
    EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0); // still manual reset
    ASSERT_TRUE(ResetEvent(first.get()));
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
}

TEST_P(NamedObjects, NameOfAnotherTypeFailsWith6) {
    const auto text = name("typed");
    unique_handle mutex(CreateMutexW(nullptr, FALSE, text.c_str()));
    ASSERT_TRUE(mutex.valid());
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, text.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    const auto other = name("typed-event");
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, other.c_str()));
    ASSERT_TRUE(event.valid());
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, other.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_P(NamedObjects, NameLivesWhileAnyHandleIsOpen) {
    const auto text = name("lifetime");
    unique_handle first(CreateEventW(nullptr, TRUE, TRUE, text.c_str()));
    unique_handle second(CreateEventW(nullptr, TRUE, FALSE, text.c_str()));
    ASSERT_TRUE(second.valid());
    first.reset();
    // Still there through the second handle, still signaled.
    unique_handle third(CreateEventW(nullptr, TRUE, FALSE, text.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(third.get(), 0), WAIT_OBJECT_0);
    second.reset();
    third.reset();
    // Gone with the last handle: the next creation makes a new object with its own state.
    unique_handle fresh(CreateEventW(nullptr, TRUE, FALSE, text.c_str()));
    ASSERT_TRUE(fresh.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_TIMEOUT);
}

TEST_P(NamedObjects, NamedMutexAbandonedByItsThread) {
    const auto text = name("abandoned");
    unique_handle mutex(CreateMutexW(nullptr, FALSE, text.c_str()));
    ASSERT_TRUE(mutex.valid());
    std::thread owner([&] {
        unique_handle own(CreateMutexW(nullptr, TRUE, text.c_str()));
        EXPECT_EQ(WaitForSingleObject(own.get(), 0), WAIT_OBJECT_0);
    });
    owner.join();
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

INSTANTIATE_TEST_SUITE_P(Namespaces, NamedObjects, testing::Values("Global\\", "Local\\", ""),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param == 'G'   ? "Global"
                                                : *info.param == 'L' ? "Local"
                                                                     : "Plain");
                         });

TEST(ObjectNames, GlobalAndLocalAreDifferentNamespaces) {
    const auto global = unique_name("Global\\", "spaces");
    const auto local = unique_name("Local\\", "spaces");
    const auto plain = unique_name("", "spaces");
    unique_handle a(CreateEventW(nullptr, TRUE, FALSE, global.c_str()));
    ASSERT_TRUE(a.valid());
    unique_handle b(CreateEventW(nullptr, TRUE, FALSE, local.c_str()));
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A plain name lives in the session's namespace, where "Local\" names are.
    unique_handle c(CreateEventW(nullptr, TRUE, FALSE, plain.c_str()));
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(ObjectNames, EmptyNameMakesAnUnnamedObject) {
    unique_handle a(CreateMutexW(nullptr, FALSE, WIDE("")));
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    unique_handle b(CreateMutexW(nullptr, FALSE, WIDE("")));
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_OBJECT_0); // another object
    ReleaseMutex(a.get());
    ReleaseMutex(b.get());
}

TEST(ObjectNames, BackslashBelowTheNamespaceFailsWith3) {
    const auto text = unique_name("Global\\", "dir\\name");
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, text.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
