#include "json_call.hpp"

#include <rezozaviverAdadARA.h>

#include <gtest/gtest.h>

namespace quarrow::test {

std::optional<std::string> json_call(std::uint64_t session, std::string_view request) {
    char* response =
        node_quarrow_json_call(session, request.data(), static_cast<std::uint32_t>(request.size()));
    if (response == nullptr) {
        return std::nullopt;
    }
    std::string text(response);
    node_quarrow_json_free(response);
    return text;
}

OpenSession::OpenSession() {
    const std::uint32_t code = node_quarrow_json_open(&id_);
    EXPECT_EQ(code, 0U) << "node_quarrow_json_open";
    open_ = code == 0;
}

OpenSession::~OpenSession() {
    if (open_) {
        EXPECT_EQ(close(), 0U) << "node_quarrow_json_close";
    }
}

std::uint32_t OpenSession::close() {
    open_ = false;
    return node_quarrow_json_close(id_);
}

} // namespace quarrow::test
