#pragma once
// Recovery codes: 128 random bits in Crockford's Base32 with its mod-37 check symbol, shown as
// XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XX. The normalised 26-symbol payload is the input of
// kdf::derive_recovery_kek; enrolment and recovery must both normalise with the one function
// below. Nothing here logs. Every refusal is a core::ValueError with an Italian message.

#include <cstddef>
#include <string>
#include <string_view>

namespace vokmar::security::kdf {

inline constexpr std::size_t RECOVERY_ENTROPY_BYTES = 16;
inline constexpr std::string_view CROCKFORD_SYMBOLS = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::string_view CROCKFORD_CHECK_SYMBOLS = "0123456789ABCDEFGHJKMNPQRSTVWXYZ*~$=U";
inline constexpr std::size_t RECOVERY_PAYLOAD_SYMBOLS = 26;
inline constexpr std::size_t RECOVERY_PADDING_BITS = 2;

// A new formatted code from 16 fresh random bytes.
std::string generate_recovery_code();
// The payload with its check symbol, in five groups of five and a last group of two.
std::string format_recovery_code(std::string_view payload);
// The 26-symbol payload of what the user typed: full Unicode upper-casing, "-", space, tab,
// line feed and carriage return dropped, I/L read as 1 and O as 0, then length, symbols,
// padding bits and check symbol verified.
std::string normalize_recovery_code(std::string_view raw);

// Building blocks, exposed for tests and for the formats above.
std::string encode_recovery_payload(std::string_view seed);
std::string decode_recovery_payload(std::string_view payload);
char recovery_checksum_char(std::string_view payload);

}  // namespace vokmar::security::kdf
