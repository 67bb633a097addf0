// The main of every test program. On the simulated machine each test process gets a machine of its own
// (a fresh folder named by QUARROW_SIM_MACHINE, set before anything runs and removed at exit), so that
// tests running side by side never see each other's named objects; processes the test starts inherit
// it. On Windows the real machine stands and this only runs GoogleTest.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#endif

namespace {

#if !defined(_WIN32)
class PrivateMachine {
public:
    PrivateMachine() {
        const std::filesystem::path base =
            std::filesystem::temp_directory_path() / ("quarrow-test-machines-" + std::to_string(::getuid()));
        std::filesystem::create_directories(base);
        std::string pattern = (base / "machine-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "Create the test machine's folder");
        }
        folder_ = pattern;
        ::setenv("QUARROW_SIM_MACHINE", folder_.c_str(), 1);
    }
    PrivateMachine(const PrivateMachine&) = delete;
    PrivateMachine& operator=(const PrivateMachine&) = delete;
    ~PrivateMachine() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};
#endif

} // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    const PrivateMachine machine;
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
