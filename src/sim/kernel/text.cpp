// Text: UTF-8 conversion, ordinal string comparison and file-time comparison.

#include "sim/api/kernel.hpp"
#include "sim/kernel/call.hpp"
#include "sim/kernel/objects.hpp"
#include "sim/kernel/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim::kernel {
namespace {

constexpr DWORD invalid_flags = 1004; // ERROR_INVALID_FLAGS
constexpr char32_t replacement = 0xFFFD;

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, or fails the conversion when `strict`.
bool encode_utf8(const char16_t* text, std::size_t length, bool strict, std::string& out) {
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict) {
                return false;
            }
            c = replacement;
        }
        append_utf8(out, c);
    }
    return true;
}

// Length of the well-formed UTF-8 sequence at `text` (1 to 4) with its code point, or 0 for an
// ill-formed one, in which case `skip` is the length of its maximal valid prefix (at least 1).
std::size_t decode_one(const unsigned char* text, std::size_t length, char32_t& c, std::size_t& skip) {
    const unsigned char lead = text[0];
    skip = 1;
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= length) {
            return 0;
        }
        const unsigned char next = text[k];
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (next < lo || next > hi) {
            return 0;
        }
        c = (c << 6) | (next & 0x3F);
        skip = k + 1;
    }
    return need + 1;
}

// UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD, or fails the conversion when `strict`.
bool decode_utf8(const char* text, std::size_t length, bool strict, std::u16string& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        char32_t c = 0;
        std::size_t skip = 1;
        const std::size_t used = decode_one(bytes + i, length - i, c, skip);
        if (used == 0) {
            if (strict) {
                return false;
            }
            append_utf16(out, replacement);
            i += skip;
        } else {
            append_utf16(out, c);
            i += used;
        }
    }
    return true;
}

// The rest of a conversion once its arguments are checked: `convert` writes the result into a text of
// `Text`, failing for an ill-formed input; the answer is the result's length, after copying it into the
// caller's buffer, which must have the room, unless the caller asks only for the room it needs (`size`
// 0). The result has a NUL only when the input had one. Running out of memory fails too.
template <typename Text, typename Unit, typename Convert>
int convert_into(const Fail<int>& fail, Unit* buffer, int size, Convert convert) {
    try {
        Text out;
        if (!convert(out)) {
            return fail(ERROR_NO_UNICODE_TRANSLATION);
        }
        if (size == 0) {
            return static_cast<int>(out.size());
        }
        if (out.size() > static_cast<std::size_t>(size)) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::copy(out.begin(), out.end(), buffer);
        return static_cast<int>(out.size());
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// Upper case as the system's ordinal ignore-case comparison folds: Basic Latin, Latin-1, Latin
// Extended-A, basic Greek and Cyrillic.
char16_t fold(char16_t c) {
    if (c >= u'a' && c <= u'z') {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c < 0xB5) {
        return c;
    }
    if (c == 0xB5) {
        return 0x039C;
    }
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x0178;
    }
    if ((c >= 0x0100 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177)) {
        return static_cast<char16_t>(c & ~1u);
    }
    if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) {
        return (c & 1u) == 0 ? static_cast<char16_t>(c - 1) : c;
    }
    if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c == 0x03C2) {
        return 0x03A3;
    }
    if (c >= 0x0430 && c <= 0x044F) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c >= 0x0450 && c <= 0x045F) {
        return static_cast<char16_t>(c - 0x50);
    }
    return c;
}

} // namespace

} // namespace sim::kernel

using namespace sim::kernel;

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_length, LPSTR multi,
                               int multi_size, LPCCH default_char, LPBOOL used_default_char) {
    return call<int>("WideCharToMultiByte", 0, [&](const Fail<int>& fail) {
        if (code_page != CP_UTF8 || wide == nullptr || wide_length == 0 || wide_length < -1 ||
            multi_size < 0 || (multi_size > 0 && multi == nullptr) || default_char != nullptr ||
            used_default_char != nullptr) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
            return fail(invalid_flags);
        }
        const std::size_t length = wide_length == -1 ? std::char_traits<char16_t>::length(wide) + 1
                                                     : static_cast<std::size_t>(wide_length);
        const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
        return convert_into<std::string>(fail, multi, multi_size, [&](std::string& out) {
            return encode_utf8(wide, length, strict, out);
        });
    });
}

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH multi, int multi_length, LPWSTR wide,
                               int wide_size) {
    return call<int>("MultiByteToWideChar", 0, [&](const Fail<int>& fail) {
        if (code_page != CP_UTF8 || multi == nullptr || multi_length == 0 || multi_length < -1 ||
            wide_size < 0 || (wide_size > 0 && wide == nullptr)) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
            return fail(invalid_flags);
        }
        const std::size_t length =
            multi_length == -1 ? std::strlen(multi) + 1 : static_cast<std::size_t>(multi_length);
        const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
        return convert_into<std::u16string>(fail, wide, wide_size, [&](std::u16string& out) {
            return decode_utf8(multi, length, strict, out);
        });
    });
}

// Cannot fail, as on Windows: no fault is taken.
LONG WINAPI CompareFileTime(const FILETIME* first, const FILETIME* second) {
    const auto value = [](const FILETIME* t) {
        return (static_cast<std::uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
    };
    const std::uint64_t a = value(first);
    const std::uint64_t b = value(second);
    return a < b ? -1 : (a > b ? 1 : 0);
}

int WINAPI CompareStringOrdinal(LPCWCH first, int first_length, LPCWCH second, int second_length,
                                BOOL ignore_case) {
    return call<int>("CompareStringOrdinal", 0, [&](const Fail<int>& fail) {
        if (first == nullptr || second == nullptr || first_length < -1 || second_length < -1) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        const std::size_t a_length = first_length == -1 ? std::char_traits<char16_t>::length(first)
                                                        : static_cast<std::size_t>(first_length);
        const std::size_t b_length = second_length == -1 ? std::char_traits<char16_t>::length(second)
                                                         : static_cast<std::size_t>(second_length);
        const std::size_t common = a_length < b_length ? a_length : b_length;
        for (std::size_t i = 0; i < common; ++i) {
            const char16_t a = ignore_case != FALSE ? fold(first[i]) : first[i];
            const char16_t b = ignore_case != FALSE ? fold(second[i]) : second[i];
            if (a != b) {
                return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
            }
        }
        if (a_length == b_length) {
            return CSTR_EQUAL;
        }
        return a_length < b_length ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    });
}
