#pragma once
// A JSON text parsed without raising: the parser's syntax error comes back as a refusal in its own words.
// Both envelopes, the library's and the control call's, read their requests with it.
//
// The tree is taken apart without allocating when it goes (codec/json_release.hpp): nlohmann's own
// destructor allocates a stack as large as the largest container, which under a lack of memory ends the
// process from inside a destructor. Nothing here recurses as deep as the text nests.
//
//     Result<codec::ParsedJson> parsed = codec::parse_json(text, length);
//     if (parsed.failed()) { ... parsed.failure().text ... }
//     const nlohmann::json& request = parsed.value().root();   // lives as long as `parsed`

#include "errors/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <vector>

namespace quarrow::codec {

// A parsed text and what it takes to destroy it without allocating. Hand out references into root();
// moving or copying a part out of it gives a value that nlohmann destroys its own way.
class ParsedJson {
public:
    ParsedJson() = default;
    ParsedJson(ParsedJson&& other) noexcept = default;
    ParsedJson& operator=(ParsedJson&&) = delete;
    ParsedJson(const ParsedJson&) = delete;
    ParsedJson& operator=(const ParsedJson&) = delete;
    ~ParsedJson();

    nlohmann::json& root() noexcept { return root_; }
    const nlohmann::json& root() const noexcept { return root_; }

private:
    friend class TreeBuilder;

    nlohmann::json root_;
    // The containers open while parsing, innermost last; its capacity, as deep as the tree ever was, is
    // the stack that takes the tree apart.
    std::vector<nlohmann::json*> path_;
};

// The value of the `length` bytes at `text`, parsed strictly: nothing but whitespace may follow the
// value, and comments are refused. A text that does not parse is refused with 87 and the parser's
// message ("[json.exception.parse_error.101] parse error at line 1, column 18: ..."), which quotes the
// bytes the parser read last as they were: make it well-formed (codec/valid_utf8.hpp) before answering.
// Raises nothing but std::bad_alloc.
Result<ParsedJson> parse_json(const char* text, std::size_t length);

} // namespace quarrow::codec
