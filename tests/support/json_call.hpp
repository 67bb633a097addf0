#pragma once
// Requests through the exported call, as a host makes them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrow::test {

// Sends exactly the bytes of `request` through node_quarrow_json_call and returns the response text,
// released through node_quarrow_json_free; nullopt when the call answered null.
std::optional<std::string> json_call(std::uint64_t session, std::string_view request);

// The process's session for the length of a test: opened on construction (a failure to open is a
// test failure), closed on destruction unless already closed.
class OpenSession {
public:
    OpenSession();
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;
    ~OpenSession();

    std::uint64_t id() const noexcept { return id_; }
    std::optional<std::string> call(std::string_view request) const { return json_call(id_, request); }
    // Closes now; returns the code of node_quarrow_json_close.
    std::uint32_t close();

private:
    std::uint64_t id_ = 0;
    bool open_ = false;
};

} // namespace quarrow::test
