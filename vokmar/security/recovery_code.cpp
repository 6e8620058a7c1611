/*
 * Turns a 128-bit seed into a recovery code people can type, and checks and cleans up what they
 * type back. Generation encodes the seed as 26 symbols of 5 bits, appends a mod 37 check symbol
 * and groups the result with hyphens. Normalising goes the other way: it folds case and look-alike
 * letters, decodes the payload and compares the check symbol. Both directions share the bit layout
 * in which two zero padding bits follow the seed.
 */
#include "vokmar/security/recovery_code.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "vokmar/core/crypto/crypto_util.h"
#include "vokmar/core/errors.h"

namespace vokmar::security::kdf {
namespace {

// Quoted literal of one code point, as the invalid-symbol message shows it.
std::string quote_code_point(UChar32 cp) {
  // The plain space needs its own test because its category, U_SPACE_SEPARATOR, is otherwise
  // treated as unprintable.
  auto printable = [](UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
      case U_CONTROL_CHAR:
      case U_FORMAT_CHAR:
      case U_SURROGATE:
      case U_PRIVATE_USE_CHAR:
      case U_UNASSIGNED:
      case U_SPACE_SEPARATOR:
      case U_LINE_SEPARATOR:
      case U_PARAGRAPH_SEPARATOR:
        return false;
      default:
        return true;
    }
  };
  // An apostrophe is shown in double quotes, so it needs no escape.
  if (cp == '\'') return "\"'\"";
  if (cp == '\\') return "'\\\\'";
  std::string body;
  if (cp == '\t') body = "\\t";
  else if (cp == '\n') body = "\\n";
  else if (cp == '\r') body = "\\r";
  else if (printable(cp)) {
    icu::UnicodeString(cp).toUTF8String(body);
  } else {
    char buf[16];
    if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    body = buf;
  }
  return "'" + body + "'";
}

int crockford_value(UChar32 cp) {
  // Has to come before the narrowing to char: U+0141 would otherwise shrink to 0x41 and pass as
  // "A".
  if (cp >= 0x80) return -1;
  auto pos = CROCKFORD_SYMBOLS.find(static_cast<char>(cp));
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Value mod 37 of 16 big-endian bytes.
int mod37(std::string_view bytes) {
  int r = 0;
  // Reducing at each byte keeps r at 36 or less, so the largest intermediate value is 36 * 256 +
  // 255 = 9471.
  for (unsigned char b : bytes) r = (r * 256 + b) % 37;
  return r;
}

std::string decode_code_points(const icu::UnicodeString& payload) {
  if (static_cast<std::size_t>(payload.countChar32()) != RECOVERY_PAYLOAD_SYMBOLS)
    throw core::ValueError("Payload recovery code: attesi " + std::to_string(RECOVERY_PAYLOAD_SYMBOLS) + " simboli");
  // 130 bits: 128 value bits then 2 padding bits, 5 bits per symbol, most significant first.
  std::array<std::uint8_t, 17> bits{};  // 136 bits of room
  // Counts bits across the whole payload. A first symbol of value 1 is 00001, so it sets bit 4,
  // which is 0x08 in byte 0.
  std::size_t bitpos = 0;
  for (int32_t i = 0; i < payload.length(); i = payload.moveIndex32(i, 1)) {
    UChar32 cp = payload.char32At(i);
    int v = crockford_value(cp);
    if (v < 0) throw core::ValueError("Simbolo Crockford non valido nel recovery code: " + quote_code_point(cp));
    for (int b = 4; b >= 0; --b, ++bitpos)
      if ((v >> b) & 1) bits[bitpos / 8] |= static_cast<std::uint8_t>(0x80 >> (bitpos % 8));
  }
  // Bits 128 and 129 are the padding.
  if (bits[16] & 0xC0) throw core::ValueError("Bit di padding del recovery code non a zero (corrotto)");
  // The 17th byte held only padding and is dropped.
  return std::string(reinterpret_cast<const char*>(bits.data()), 16);
}

}  // namespace

std::string encode_recovery_payload(std::string_view seed) {
  if (seed.size() != RECOVERY_ENTROPY_BYTES)
    throw core::ValueError("Il seed deve essere " + std::to_string(RECOVERY_ENTROPY_BYTES) + " byte (128 bit)");
  std::string out;
  out.reserve(RECOVERY_PAYLOAD_SYMBOLS);
  auto bit = [&](std::size_t k) -> int {
    // The last symbol covers bits 125 to 129, three from the seed and two zeros, so its value is a
    // multiple of 4.
    if (k >= 128) return 0;  // the two padding bits
    return (static_cast<unsigned char>(seed[k / 8]) >> (7 - k % 8)) & 1;
  };
  for (std::size_t i = 0; i < RECOVERY_PAYLOAD_SYMBOLS; ++i) {
    int v = 0;
    for (std::size_t b = 0; b < 5; ++b) v = (v << 1) | bit(i * 5 + b);
    out += CROCKFORD_SYMBOLS[static_cast<std::size_t>(v)];
  }
  return out;
}

std::string decode_recovery_payload(std::string_view payload) {
  // Malformed UTF-8 becomes U+FFFD here, which is then refused like any other foreign symbol.
  return decode_code_points(icu::UnicodeString::fromUTF8(icu::StringPiece(payload.data(), static_cast<int32_t>(payload.size()))));
}

char recovery_checksum_char(std::string_view payload) {
  std::string value = decode_recovery_payload(payload);
  return CROCKFORD_CHECK_SYMBOLS[static_cast<std::size_t>(mod37(value))];
}

std::string format_recovery_code(std::string_view payload) {
  char check = recovery_checksum_char(payload);
  std::string full(payload);
  full += check;
  std::string out;
  // 26 symbols and the check symbol make 27 characters: five groups of five and a last one of two.
  for (std::size_t i = 0; i < full.size(); i += 5) {
    if (!out.empty()) out += '-';
    out += full.substr(i, 5);
  }
  return out;
}

std::string generate_recovery_code() {
  core::crypto::SecretBytes seed(core::crypto::random_bytes(RECOVERY_ENTROPY_BYTES));
  return format_recovery_code(encode_recovery_payload(seed.view()));
}

std::string normalize_recovery_code(std::string_view raw) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())));
  // The root locale keeps the result independent of the system language; Turkish rules would turn
  // "i" into a dotted capital that does not fold to "1". Upper-casing first also lets "l" and "o"
  // reach the folding below.
  text.toUpper(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    UChar32 cp = text.char32At(i);
    // Only these separators are skipped, wherever they stand. Others, such as an en dash, are kept
    // and count towards the length.
    if (cp == '-' || cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r') continue;
    if (cp == 'I' || cp == 'L') cp = '1';
    else if (cp == 'O') cp = '0';
    kept.append(cp);
  }
  std::size_t count = static_cast<std::size_t>(kept.countChar32());
  if (count != RECOVERY_PAYLOAD_SYMBOLS + 1) {
    throw core::ValueError("Recovery code di lunghezza errata: attesi " + std::to_string(RECOVERY_PAYLOAD_SYMBOLS + 1) +
                           " caratteri (payload+checksum), trovati " + std::to_string(count));
  }
  // An index in UTF-16 units, found by stepping over 26 code points, since a foreign symbol may
  // take two units.
  int32_t split = kept.moveIndex32(0, static_cast<int32_t>(RECOVERY_PAYLOAD_SYMBOLS));
  icu::UnicodeString payload(kept, 0, split);
  UChar32 typed = kept.char32At(split);
  // Decoding comes first, so a foreign symbol in the payload is named in its own error instead of
  // showing up as a checksum mismatch.
  std::string value = decode_code_points(payload);
  char expected = CROCKFORD_CHECK_SYMBOLS[static_cast<std::size_t>(mod37(value))];
  // The decoded value is the seed itself. It is wiped before the comparison, so the mismatch exit
  // is covered too.
  core::crypto::secure_wipe(value);
  if (typed != static_cast<unsigned char>(expected))
    throw core::ValueError("Checksum del recovery code non valido (typo?)");
  // Returns the payload without its check symbol, in upper case and with look-alikes folded.
  std::string out;
  payload.toUTF8String(out);
  return out;
}

}  // namespace vokmar::security::kdf
