#include "support/envelope.hpp"

#include "support/harness.hpp"

#include <cstring>

namespace quarrow::fuzz {
namespace {

constexpr std::size_t largest_answer = 16777216;

[[noreturn]] void malformed(const std::string& why, std::string_view answer, std::string_view request) {
    fail("malformed answer (" + why + ")\n  request: " + printable(request) +
         "\n  answer:  " + printable(answer));
}

} // namespace

Envelope check_envelope(const char* answer, std::string_view request) {
    const std::string_view text(answer, std::strlen(answer));
    if (text.size() > largest_answer) {
        malformed("longer than 16 MiB", text.substr(0, 200), request);
    }
    Envelope envelope;
    try {
        envelope.value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        malformed(std::string("not JSON: ") + error.what(), text, request);
    }
    // The library's own compact dump: sorted keys, no blanks, UTF-8 unescaped.
    std::string again;
    try {
        again = envelope.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        malformed(std::string("cannot be written again: ") + error.what(), text, request);
    }
    if (again != text) {
        malformed("not written compactly with sorted keys", text, request);
    }
    const nlohmann::json& value = envelope.value;
    if (!value.is_object()) {
        malformed("not an object", text, request);
    }
    if (value.size() == 2 && value.contains("ok") && value.contains("result")) {
        if (value["ok"] != true || !value["result"].is_object()) {
            malformed("a success needs \"ok\" true and an object \"result\"", text, request);
        }
        envelope.ok = true;
        return envelope;
    }
    if (value.size() == 3 && value.contains("code") && value.contains("message") && value.contains("ok")) {
        const nlohmann::json& code = value["code"];
        if (value["ok"] != false || !code.is_number_unsigned() || code.get<std::uint64_t>() > 0xFFFFFFFFu ||
            code.get<std::uint64_t>() == 0 || !value["message"].is_string() ||
            value["message"].get_ref<const std::string&>().empty()) {
            malformed("a failure needs a nonzero 32-bit code, a message and \"ok\" false", text, request);
        }
        envelope.code = code.get<std::uint32_t>();
        envelope.message = value["message"].get<std::string>();
        return envelope;
    }
    malformed("neither a success nor a failure", text, request);
}

void expect_failure(const Envelope& answer, std::uint32_t code, std::string_view message_start,
                    std::string_view request) {
    if (answer.ok || answer.code != code ||
        answer.message.compare(0, message_start.size(), message_start) != 0) {
        fail("wrong answer\n  request:  " + printable(request) + "\n  answer:   " + answer.value.dump() +
             "\n  expected: code " + std::to_string(code) + ", a message starting " +
             printable(message_start));
    }
}

} // namespace quarrow::fuzz
