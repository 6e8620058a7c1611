#pragma once
// Base64 (RFC 4648) with the forgiving decoder that stored keys and tokens are read with.

#include <string>
#include <string_view>

#include "vokmar/core/errors.h"

namespace vokmar::core::crypto::base64 {

// Data that does not decode; the message says why ("Incorrect padding", ...).
VOKMAR_DECLARE_ERROR(Base64Error, ValueError);

// Standard alphabet ("+", "/") with "=" padding.
std::string encode(std::string_view raw);
// URL-safe alphabet ("-", "_") with "=" padding.
std::string encode_urlsafe(std::string_view raw);

// Forgiving decoder over bytes, for both alphabets at once:
// - bytes outside the two alphabets (white space, other symbols, non-ASCII bytes) are skipped;
// - "+" and "-" both stand for 62, "/" and "_" both for 63;
// - "=" completes the last group of four: once enough "=" have completed it, the rest of the
//   input is ignored; a "=" where no padding can stand is skipped;
// - data characters that do not make whole groups (missing or short padding) are refused.
// Throws Base64Error.
std::string decode_lenient(std::string_view data);

}  // namespace vokmar::core::crypto::base64
