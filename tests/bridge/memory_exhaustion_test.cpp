// A request as large as a host may send, in a process that runs out of memory while reading it: the
// answer is 8 "Out of memory", never the end of the process. nlohmann's own destructor allocates a
// stack as large as a container, so a half-built tree has to go without allocating.
//
// Each case runs in a child process whose address space is limited (setrlimit RLIMIT_AS); the
// sanitizers reserve more address space than any such limit, so the case is skipped under them.

#include "support/json_call.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARROW_UNDER_SANITIZER 1
#endif

namespace {

// {"operation":"check","arguments":{"device":3,"values":[1,1,...]}} of exactly 32 MiB: 16.7 million
// numbers.
[[maybe_unused]] std::string largest_request() {
    const std::string head = R"({"operation":"check","arguments":{"device":3,"values":[)";
    const std::string tail = "1]}}";
    std::string request = head;
    const std::size_t length = 33'554'432;
    request.reserve(length);
    while (request.size() + 2 + tail.size() <= length) {
        request += "1,";
    }
    request += std::string(length - request.size() - tail.size(), ' ');
    request += tail;
    return request;
}

// Exit codes of the child.
constexpr int answered_out_of_memory = 10;
constexpr int answered_success = 11;
constexpr int answered_otherwise = 12;
constexpr int answered_null = 13;

// Runs the request in a child limited to `megabytes` of address space; answers its wait status.
[[maybe_unused]] int run_limited(const std::string& request, std::size_t megabytes) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{megabytes << 20U, megabytes << 20U};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(2);
        }
        const quarrow::test::OpenSession session;
        const auto response = session.call(request);
        if (!response) {
            _exit(answered_null);
        }
        if (*response == R"({"code":8,"message":"Out of memory","ok":false})") {
            _exit(answered_out_of_memory);
        }
        _exit(response->rfind(R"({"ok":true,)", 0) == 0 ? answered_success : answered_otherwise);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(MemoryExhaustion, ALargestRequestIsAnsweredOutOfMemoryWhateverTheLimit) {
#if defined(QUARROW_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers need more address space than the limits tried here";
#else
    const std::string request = largest_request();
    ASSERT_EQ(request.size(), 33'554'432U);
    for (const std::size_t megabytes : {150U, 220U, 300U, 400U, 500U}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB of address space");
        const int status = run_limited(request, megabytes);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        if (megabytes <= 300) {
            // The 16.7 million values alone take 268 MB.
            EXPECT_EQ(WEXITSTATUS(status), answered_out_of_memory);
        } else {
            EXPECT_TRUE(WEXITSTATUS(status) == answered_out_of_memory ||
                        WEXITSTATUS(status) == answered_success)
                << "exit " << WEXITSTATUS(status);
        }
    }
#endif
}

} // namespace
