#pragma once
// Decoding of bytes in a named character set (a MIME `charset` parameter or the charset of an
// encoded word) into UTF-8, through ICU.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"

namespace vokmar::core::text::charset {

// A character-set name that no converter knows.
VOKMAR_DECLARE_ERROR(UnknownCharsetError, LookupError);

// The bytes decoded from `charset_name` (compared without case, ICU's aliases: "utf-8",
// "iso-8859-1", "latin1", "us-ascii", "windows-1252", ...). Each byte sequence the character set
// cannot decode becomes U+FFFD (UTF-8: one per maximal invalid subsequence; single-byte sets: one
// per byte). An unknown or empty name, or one holding characters no charset name holds, throws
// UnknownCharsetError.
std::string decode(std::string_view bytes, std::string_view charset_name);

// The bytes decoded from `charset_name` only when every byte sequence is valid in it; none for an
// unknown name or any invalid sequence (a strict decoder: nothing is replaced).
std::optional<std::string> decode_strict(std::string_view bytes, std::string_view charset_name);

// True when `charset_name` names a character set that decode() accepts.
bool is_known(std::string_view charset_name);

}  // namespace vokmar::core::text::charset
