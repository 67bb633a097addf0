// Raw bytes as the request text of node_quarrow_json_call, on a session opened for the input and closed
// after it. Every answer is a well-formed envelope; null only for a request that is not well-formed
// UTF-8 and that the parser refuses (its message may quote the broken bytes). Requests that never reach
// an operation get exactly the envelope's own failures (a NUL byte after the value is text after the
// value); afterwards nothing is left open.

#include "support/envelope.hpp"
#include "support/harness.hpp"
#include "support/utf8.hpp"

#include <rezozaviverAdadARA.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace quarrow::fuzz;

struct Expected {
    std::uint32_t code;
    std::string message_start;
    bool parse_error = false;
};

constexpr std::array<std::string_view, 18> operations{
    "check",      "check_stroke", "initialize", "close",       "get_precedence", "set_precedence",
    "get_filter", "set_filter",   "wait",       "receive",     "send",           "hardware_id",
    "cancel",     "installed",    "last_error", "receive_all", "send_all",       "exchange"};

// The envelope's verdict on a request that it refuses before any operation runs; nothing when an
// operation runs.
std::optional<Expected> envelope_verdict(std::string_view request) {
    if (request.empty()) {
        return Expected{87, "Request must be 1 byte..32 MiB"};
    }
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(request.begin(), request.end(), nullptr, true, false);
    } catch (const nlohmann::json::parse_error&) {
        return Expected{87, "[json.exception.parse_error.", true};
    } catch (const nlohmann::json::out_of_range&) {
        // A number too large for a double.
        return Expected{87, "[json.exception.out_of_range.406]", true};
    }
    // The parser stops at a NUL byte as at the end of its input; the request runs on to its length, so
    // a NUL after the value is text after the value.
    if (request.find('\0') != std::string_view::npos) {
        return Expected{87, "[json.exception.parse_error.", true};
    }
    if (!parsed.is_object()) {
        return Expected{87, "Request must be an object"};
    }
    const auto operation = parsed.find("operation");
    if (operation == parsed.end()) {
        return Expected{87, "[json.exception.out_of_range.403]"};
    }
    if (!operation->is_string()) {
        return Expected{87, "[json.exception.type_error.302]"};
    }
    const std::string& name = operation->get_ref<const std::string&>();
    if (name.size() > 80) {
        return Expected{87, "Invalid operation"};
    }
    if (const auto arguments = parsed.find("arguments");
        arguments != parsed.end() && !arguments->is_object()) {
        return Expected{87, "Arguments must be an object"};
    }
    for (const std::string_view known : operations) {
        if (name == known) {
            return std::nullopt;
        }
    }
    return Expected{50, "Unknown operation"};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    use_private_machine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) {
        return -1;
    }
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const Resources before = resources_now();

    std::uint64_t session = 0;
    require(node_quarrow_json_open(&session) == 0, "node_quarrow_json_open failed");
    char* answer = node_quarrow_json_call(session, request.data(), static_cast<std::uint32_t>(size));
    const std::optional<Expected> expected = envelope_verdict(request);
    if (answer == nullptr) {
        if (!expected || !expected->parse_error || well_formed_utf8(request)) {
            fail("null answer to a request whose answer can be written\n  request: " + printable(request));
        }
    } else {
        const Envelope envelope = check_envelope(answer, request);
        node_quarrow_json_free(answer);
        if (expected) {
            expect_failure(envelope, expected->code, expected->message_start, request);
        }
    }

    // The same bytes with an id that is not the open session's.
    char* stale = node_quarrow_json_call(session + 1, request.data(), static_cast<std::uint32_t>(size));
    require(stale != nullptr, "null answer to a call with a stale session");
    const Envelope stale_envelope = check_envelope(stale, request);
    node_quarrow_json_free(stale);
    expect_failure(stale_envelope, 6, "Closed or stale session", request);

    require(node_quarrow_json_close(session) == 0, "node_quarrow_json_close failed");
    expect_resources(before, "after the session closed");
    return 0;
}
