// Unloading the DLL with a capture context open, and exiting with one: a host process (the peer) loads
// the test build of the DLL, whose driver is the driver double, and opens a context with it.

#include "platform/win32.hpp"
#include "support/capture_marker.hpp"
#include "support/peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quarrow::test {
namespace {

std::string library_path() {
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string narrow;
    for (DWORD i = 0; i < length; ++i) {
        narrow.push_back(static_cast<char>(path[i])); // the build folder's path is ASCII
    }
    return narrow.substr(0, narrow.find_last_of("\\/")) + "\\quarrow_double_library.dll";
}

template <typename Done> bool eventually(Done done) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (!done()) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

// A host with the DLL loaded, a session open and a capture context created.
void start_capturing(Peer& host) {
    ASSERT_EQ(host.send("library_load " + library_path()), "ok");
    ASSERT_EQ(host.send("library_open"), "ok 1");
    ASSERT_EQ(host.send(R"(library_call {"operation":"initialize"})"), R"(ok {"ok":true,"result":{}})");
    ASSERT_EQ(
        host.send(R"(library_call {"operation":"set_filter","arguments":{"kind":"all","filter":65535}})"),
        R"(ok {"ok":true,"result":{}})");
    ASSERT_FALSE(quarrow::test::capture_marker_free()) << "the host owns capture";
}

TEST(Unload, FreeLibraryWithAContextOpenReturnsAtOnceAndEndsCapture) {
    Peer host;
    start_capturing(host);
    const std::string freed = host.send("library_free", std::chrono::milliseconds(20000));
    ASSERT_EQ(freed.substr(0, 3), "ok ") << freed;
    EXPECT_LT(std::stoul(freed.substr(3)), 2000U) << "FreeLibrary took " << freed.substr(3) << " ms";
    EXPECT_EQ(host.send("module_loaded quarrow_double_library.dll"), "ok 0") << "the library went";
    // Capture ended with the unload: the marker's name is free for another process at once.
    EXPECT_TRUE(quarrow::test::capture_marker_free());
    // Nothing of the library runs on after it has gone: the host lives on and exits cleanly.
    Sleep(300);
    EXPECT_EQ(host.send("library_open"), "error 6");
    EXPECT_EQ(host.finish("exit", std::chrono::milliseconds(10000)), 0);
}

TEST(Unload, TheLibraryCanBeLoadedAgainAfterAnUnload) {
    Peer host;
    start_capturing(host);
    ASSERT_EQ(host.send("library_free", std::chrono::milliseconds(20000)).substr(0, 3), "ok ");
    start_capturing(host);
    ASSERT_EQ(host.send("library_free", std::chrono::milliseconds(20000)).substr(0, 3), "ok ");
    EXPECT_TRUE(quarrow::test::capture_marker_free());
    EXPECT_EQ(host.finish("exit", std::chrono::milliseconds(10000)), 0);
}

TEST(Unload, AHostThatExitsWithAContextOpenExitsAtOnceWithStatus0) {
    Peer host;
    start_capturing(host);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(host.finish("exit", std::chrono::milliseconds(10000)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // The system took back the marker with the process.
    EXPECT_TRUE(eventually(&quarrow::test::capture_marker_free));
}

} // namespace
} // namespace quarrow::test
