#include "support/sim_machine.hpp"

#include "platform/win32.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "sim/kernel/kernel.hpp"

#include <rezozaviverAdadARA.h>

#include <memory>
#include <string>
#endif

namespace quarrow::test {

#if !defined(_WIN32)
nlohmann::json sim_control(const nlohmann::json& request) {
    const std::string text = request.dump();
    const std::unique_ptr<char, void (*)(char*)> answer(
        quarrow_sim_control(text.data(), static_cast<uint32_t>(text.size())), &node_quarrow_json_free);
    if (!answer) {
        ADD_FAILURE() << "quarrow_sim_control answered null for " << text;
        return nlohmann::json();
    }
    return nlohmann::json::parse(answer.get());
}

void reset_machine() {
    const nlohmann::json answer = sim_control({{"action", "reset"}});
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
}

std::size_t open_handles() {
    return sim::kernel::open_handle_count();
}
#else
std::size_t open_handles() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}
#endif

HandleLeakCheck::HandleLeakCheck() : before_(open_handles()) {}

HandleLeakCheck::~HandleLeakCheck() {
    EXPECT_LE(open_handles(), before_) << "handles left open";
}

} // namespace quarrow::test
