/*
 * Encodes bytes to Base64 in the standard or URL-safe alphabet and decodes either one, even mixed
 * in one text. The encoders share encode_with() and differ in the alphabet passed. The decoder
 * looks up characters in a table built at compile time, skips those outside both alphabets, and
 * throws when the data ends inside a group without its padding.
 */
#include "vokmar/core/crypto/base64.h"

#include <array>
#include <cstdint>

namespace vokmar::core::crypto::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlsafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kInvalid = 0xff;

// The alphabets differ in their last two places, so '+' and '-' both map to 62, '/' and '_' to 63.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    t[static_cast<unsigned char>(kStandard[i])] = static_cast<std::uint8_t>(i);
    t[static_cast<unsigned char>(kUrlsafe[i])] = static_cast<std::uint8_t>(i);
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::string encode_with(std::string_view raw, std::string_view alphabet) {
  std::string out;
  out.reserve((raw.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(raw[k])); };
  for (; i + 3 <= raw.size(); i += 3) {
    std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = raw.size() - i;
  // A single 'A' (65) becomes 65 << 16, whose top two 6-bit groups are 16 and 16: "QQ==".
  if (rest == 1) {
    std::uint32_t n = byte(i) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

std::string encode(std::string_view raw) { return encode_with(raw, kStandard); }
std::string encode_urlsafe(std::string_view raw) { return encode_with(raw, kUrlsafe); }

std::string decode_lenient(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 4 * 3 + 3);
  int quad_pos = 0;
  int pads = 0;
  std::uint32_t left = 0;
  for (unsigned char ch : data) {
    if (ch == '=') {
      // `quad_pos` counts the digits in the current group. "QQ==" has two, so the second '='
      // reaches 4 and returns "A"; anything after it is ignored. A '=' after fewer than two digits
      // is skipped.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;  // padding complete: stop here
      continue;
    }
    std::uint8_t v = kTable[ch];
    if (v == kInvalid) continue;
    // A digit after a '=' restarts the padding count.
    pads = 0;
    switch (quad_pos) {
      case 0:
        quad_pos = 1;
        left = v;
        break;
      case 1:
        quad_pos = 2;
        out += static_cast<char>(((left << 2) | (v >> 4)) & 0xff);
        left = v & 0x0f;
        break;
      case 2:
        quad_pos = 3;
        out += static_cast<char>(((left << 4) | (v >> 2)) & 0xff);
        left = v & 0x03;
        break;
      default:
        quad_pos = 0;
        out += static_cast<char>(((left << 6) | v) & 0xff);
        left = 0;
        break;
    }
  }
  if (quad_pos == 1) {
    // Four digits give three bytes: "QUJDR" has yielded 3 bytes when it ends, so the message says
    // 5.
    throw Base64Error("Invalid base64-encoded string: number of data characters (" +
                      std::to_string(out.size() / 3 * 4 + 1) + ") cannot be 1 more than a multiple of 4");
  }
  if (quad_pos != 0) throw Base64Error("Incorrect padding");
  return out;
}

}  // namespace vokmar::core::crypto::base64
