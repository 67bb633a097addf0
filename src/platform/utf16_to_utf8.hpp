#pragma once
// UTF-16 as the system delivers it, converted to UTF-8 with WideCharToMultiByte: a first call measures
// the result, a second writes it into a string of exactly that size.

#include "platform/win32.hpp"

#include <optional>
#include <string>

namespace quarrow {

// What the conversion does with a surrogate that has no partner (a lone one, or a low one before a
// high one): UTF-8 has no form for it.
enum class UnpairedSurrogates {
    replaced, // each becomes U+FFFD, so the text always converts
    refused,  // the text does not convert (WC_ERR_INVALID_CHARS)
};

// The UTF-8 form of `text`; an empty text converts to an empty string without asking the system. Nothing
// when the system's conversion fails: an unpaired surrogate that is refused, a text of more than INT_MAX
// units, or a failure of the call itself. A NUL unit converts to a NUL byte like any other character.
// Raises only std::bad_alloc.
std::optional<std::string> utf16_to_utf8(wide_view text, UnpairedSurrogates unpaired);

} // namespace quarrow
