#pragma once
// UTF-16 code units to UTF-8, for the legacy workbook reader and UTF-16 text files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/text/text.h"

namespace vokmar::imports {

// Decodes UTF-16 code units one at a time; a surrogate that is not part of a pair becomes U+FFFD.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(std::string& out) : out_(out) {}
  ~Utf16Decoder() { finish(); }
  Utf16Decoder(const Utf16Decoder&) = delete;
  Utf16Decoder& operator=(const Utf16Decoder&) = delete;

  void put(std::uint16_t unit) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (high_ != 0) {
        core::text::append_utf8(out_, 0x10000 + ((char32_t(high_) - 0xD800) << 10) + (char32_t(unit) - 0xDC00));
        high_ = 0;
      } else {
        core::text::append_utf8(out_, 0xFFFD);
      }
      return;
    }
    finish();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
      return;
    }
    core::text::append_utf8(out_, unit);
  }

  // Writes a pending high surrogate that no low one followed.
  void finish() {
    if (high_ != 0) core::text::append_utf8(out_, 0xFFFD);
    high_ = 0;
  }

 private:
  std::string& out_;
  std::uint16_t high_ = 0;
};

// UTF-16 bytes (little- or big-endian) as UTF-8; an odd last byte becomes U+FFFD.
inline std::string utf16_bytes_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  {
    Utf16Decoder decoder(out);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      decoder.put(static_cast<std::uint16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
    }
    decoder.finish();
  }
  if (bytes.size() % 2 != 0) core::text::append_utf8(out, 0xFFFD);
  return out;
}

}  // namespace vokmar::imports
