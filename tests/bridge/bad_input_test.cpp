// Whatever bytes a host sends, the answer is a well-formed response or null: never a crash, a hang, a
// leak (under the sanitizer build) or a half-written text.

#include "support/json_call.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using quarrow::test::OpenSession;

// Checks that a response text is one of the two shapes, compact and with sorted keys: it must read
// back as JSON and dump back to the very same bytes.
::testing::AssertionResult well_formed(const std::string& text) {
    nlohmann::json response;
    try {
        response = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return ::testing::AssertionFailure() << "not JSON (" << error.what() << "): " << text.substr(0, 200);
    }
    if (response.dump() != text) {
        return ::testing::AssertionFailure() << "not in compact sorted form: " << text.substr(0, 200);
    }
    if (!response.is_object()) {
        return ::testing::AssertionFailure() << "not an object: " << text.substr(0, 200);
    }
    const bool success = response.size() == 2 && response.value("ok", false) && response.contains("result") &&
                         response["result"].is_object();
    const bool failure = response.size() == 3 && response.contains("ok") && response["ok"] == false &&
                         response.contains("code") && response["code"].is_number_unsigned() &&
                         response["code"].get<std::uint64_t>() <= 0xFFFFFFFFU &&
                         response.contains("message") && response["message"].is_string();
    if (!success && !failure) {
        return ::testing::AssertionFailure() << "neither a success nor a failure: " << text.substr(0, 200);
    }
    return ::testing::AssertionSuccess();
}

const std::vector<std::string> seeds = {
    R"({"operation":"check","arguments":{"device":3}})",
    R"({"operation":"check_stroke","arguments":{"device":1,"stroke":{"code":30,"state":1,"information":0}}})",
    R"({"operation":"check_stroke","arguments":{"device":12,"stroke":{"x":-5,"y":7,"rolling":120,"flags":1}}})",
    R"({"operation":"last_error"})",
    R"({"operation":"send","arguments":{"device":11,"strokes":[{"x":1},{"y":2}]}})",
    R"({"operation":"set_filter","arguments":{"kind":"keyboard","filter":65535}})",
    R"({"operation":"check","arguments":{"device":"\u00e9\ud83d\ude00"}})",
};

// Bytes that steer a mutation into the interesting corners of the grammar and of UTF-8.
const std::string specials =
    std::string("{}[]\":,\\/*-+.0123456789eEtfnul \t\r\n\x00\x7f\x80\xbf\xc0\xc3\xe2\xed\xf0\xf4\xff", 45);

std::string mutate(std::string text, std::mt19937& random) {
    const int steps = std::uniform_int_distribution<int>(1, 4)(random);
    for (int step = 0; step < steps; ++step) {
        if (text.empty()) {
            text.push_back(specials[random() % specials.size()]);
            continue;
        }
        const std::size_t at = random() % text.size();
        switch (random() % 6) {
        case 0: // flip bits
            text[at] = static_cast<char>(text[at] ^ static_cast<char>(1U << (random() % 8)));
            break;
        case 1: // insert a special byte
            text.insert(at, 1, specials[random() % specials.size()]);
            break;
        case 2: // delete a run
            text.erase(at, 1 + random() % 8);
            break;
        case 3: // truncate
            text.resize(at);
            break;
        case 4: { // duplicate a run
            const std::string run = text.substr(at, 1 + random() % 16);
            text.insert(random() % (text.size() + 1), run);
            break;
        }
        default: // replace with a random byte
            text[at] = static_cast<char>(random() & 0xFF);
            break;
        }
    }
    return text;
}

TEST(BadInput, MutatedRequestsGetWellFormedAnswers) {
    const OpenSession session;
    std::mt19937 random(20261218); // fixed, so a failure can be replayed
    int answered = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::string request = mutate(seeds[i % seeds.size()], random);
        const auto response = session.call(request);
        if (request.empty()) {
            continue; // length 0 is answered like any other refused range; checked elsewhere
        }
        if (response.has_value()) {
            ASSERT_TRUE(well_formed(*response))
                << "request #" << i << ": "
                << nlohmann::json(request).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
            ++answered;
        }
    }
    EXPECT_GT(answered, 0);
    EXPECT_EQ(session.call(seeds[0]), R"({"ok":true,"result":{"keyboard":true,"mouse":false,"valid":true}})");
}

TEST(BadInput, RandomBytesGetWellFormedAnswers) {
    const OpenSession session;
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        std::string request(1 + random() % 96, '\0');
        for (char& byte : request) {
            byte = (random() % 3 == 0) ? specials[random() % specials.size()]
                                       : static_cast<char>(random() & 0xFF);
        }
        if (i % 2 == 0) {
            request.front() = '{'; // get past the first byte more often
        }
        const auto response = session.call(request);
        if (response.has_value()) {
            ASSERT_TRUE(well_formed(*response)) << "request #" << i;
        }
    }
}

TEST(BadInput, DeepAndLargeValues) {
    const OpenSession session;
    constexpr std::size_t depth = 200'000;
    const std::string open(depth, '['), close(depth, ']');
    const std::vector<std::string> requests = {
        open + close,
        open,
        R"({"operation":"check","arguments":{"device":3,"x":)" + open + close + "}}",
        R"({"operation":"nothing","arguments":)" + std::string(depth, '{') + "}",
        R"({"operation":)" + open + close + "}",
        R"({"operation":"check_stroke","arguments":{"device":1,"stroke":{"code":)" + open + close + "}}}",
        R"({"operation":"check","arguments":{"device":)" + std::string(100'000, '9') + "}}",
        R"({"operation":"check","arguments":{"device":1)" + std::string(100'000, '0') + "}}",
        R"({"operation":"check","arguments":{"device":3},"pad":")" + std::string(1'000'000, 'x') + "\"}",
        R"({"operation":"check","arguments":{"device":3,"s":"\ud800"}})",
        R"({"operation":"check","arguments":{"device":3,"s":"\udc00\ud800"}})",
        "{\"operation\":\"check\",\"arguments\":{\"device\":3,\"s\":\"\xc0\xaf\"}}",
        "{\"operation\":\"check\",\"arguments\":{\"device\":3,\"s\":\"\xed\xa0\x80\"}}",
        "{\"operation\":\"check\",\"arguments\":{\"device\":3,\"s\":\"\xf4\x90\x80\x80\"}}",
        std::string("{\"operation\":\"check\"\0}", 22),
    };
    for (const std::string& request : requests) {
        const auto response = session.call(request);
        if (response.has_value()) {
            EXPECT_TRUE(well_formed(*response)) << request.substr(0, 80);
        }
    }
    EXPECT_EQ(session.call(seeds[0]), R"({"ok":true,"result":{"keyboard":true,"mouse":false,"valid":true}})");
}

} // namespace
