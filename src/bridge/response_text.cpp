#include "bridge/response_text.hpp"

#include "codec/valid_utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace quarrow::bridge {
namespace {

using nlohmann::json;

// Counts the bytes of a text without writing them, and notes a string that cannot be written.
class Measure {
public:
    void put(char) noexcept { ++size_; }
    void put(std::string_view text) noexcept { size_ += text.size(); }
    void ill_formed() noexcept { ill_formed_ = true; }
    std::size_t size() const noexcept { return size_; }
    bool writable() const noexcept { return !ill_formed_; }

private:
    std::size_t size_ = 0;
    bool ill_formed_ = false;
};

// Writes into a buffer that the measure has sized.
class Fill {
public:
    explicit Fill(char* at) noexcept : at_(at) {}
    void put(char c) noexcept { *at_++ = c; }
    // Never met: a text that the measure found ill-formed is not written.
    void ill_formed() noexcept {}
    void put(std::string_view text) noexcept {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }

private:
    char* at_;
};

template <typename Sink> void put_string(Sink& sink, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    sink.put('"');
    std::size_t plain_from = 0;
    std::size_t i = 0;
    const auto flush = [&] { sink.put(text.substr(plain_from, i - plain_from)); };
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const std::size_t length = codec::utf8_sequence_at(text, i).length;
            if (length == 0) {
                // Not well-formed UTF-8: the sink is told, and the response is not written.
                sink.ill_formed();
                return;
            }
            i += length;
            continue;
        }
        char escape = 0;
        switch (byte) {
        case 0x08:
            escape = 'b';
            break;
        case 0x09:
            escape = 't';
            break;
        case 0x0A:
            escape = 'n';
            break;
        case 0x0C:
            escape = 'f';
            break;
        case 0x0D:
            escape = 'r';
            break;
        case 0x22:
            escape = '"';
            break;
        case 0x5C:
            escape = '\\';
            break;
        default:
            break;
        }
        if (escape == 0 && byte > 0x1F) {
            ++i;
            continue;
        }
        flush();
        sink.put('\\');
        if (escape != 0) {
            sink.put(escape);
        } else {
            sink.put("u00");
            sink.put(hex[byte >> 4]);
            sink.put(hex[byte & 0xF]);
        }
        plain_from = ++i;
    }
    flush();
    sink.put('"');
}

template <typename Integer> void put_integer(auto& sink, Integer value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    const bool negative = value < 0;
    // The magnitude as unsigned, which also holds the smallest signed value.
    auto magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        *--at = '-';
    }
    sink.put(std::string_view(at, static_cast<std::size_t>(end - at)));
}

template <typename Sink> void put_value(Sink& sink, const json& value) {
    switch (value.type()) {
    case json::value_t::object: {
        sink.put('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                sink.put(',');
            }
            first = false;
            put_string(sink, key);
            sink.put(':');
            put_value(sink, member);
        }
        sink.put('}');
        return;
    }
    case json::value_t::array: {
        sink.put('[');
        bool first = true;
        for (const json& element : value) {
            if (!first) {
                sink.put(',');
            }
            first = false;
            put_value(sink, element);
        }
        sink.put(']');
        return;
    }
    case json::value_t::string:
        put_string(sink, *value.get_ptr<const json::string_t*>());
        return;
    case json::value_t::boolean:
        sink.put(value.get<bool>() ? std::string_view("true") : std::string_view("false"));
        return;
    case json::value_t::number_integer:
        put_integer(sink, value.get<json::number_integer_t>());
        return;
    case json::value_t::number_unsigned:
        put_integer(sink, value.get<json::number_unsigned_t>());
        return;
    case json::value_t::null:
        sink.put("null");
        return;
    default:
        // Floating-point numbers and the library's other kinds, which no response carries in the
        // ordinary way: the library writes them itself.
        sink.put(value.dump(-1, ' ', false, json::error_handler_t::strict));
        return;
    }
}

// Measures the text, allocates its buffer and writes it; null when it is ill-formed or too long.
template <typename Write> char* write_text(Write write, std::size_t max_length) {
    Measure measure;
    write(measure);
    if (!measure.writable() || measure.size() > max_length) {
        return nullptr;
    }
    auto* buffer = static_cast<char*>(std::malloc(measure.size() + 1));
    if (buffer == nullptr) {
        return nullptr;
    }
    Fill fill(buffer);
    write(fill);
    buffer[measure.size()] = '\0';
    return buffer;
}

} // namespace

char* write_response_text(const json& value, std::size_t max_length) {
    return write_text([&](auto& sink) { put_value(sink, value); }, max_length);
}

char* write_success_text(const json& result, std::size_t max_length) {
    return write_text(
        [&](auto& sink) {
            sink.put(R"({"ok":true,"result":)");
            put_value(sink, result);
            sink.put('}');
        },
        max_length);
}

char* write_success_with_text(std::string_view result_text, std::size_t max_length) {
    return write_text(
        [&](auto& sink) {
            sink.put(R"({"ok":true,"result":)");
            sink.put(result_text);
            sink.put('}');
        },
        max_length);
}

} // namespace quarrow::bridge
