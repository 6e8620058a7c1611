/*
 * Copies valid UTF-8 sequences through and masks the rest with question marks, byte for byte.
 */
#include "vokmar/core/text/console_text.h"

#include "vokmar/core/text/text.h"

namespace vokmar::core::text {

std::string console_text(std::string_view text) {
  std::string out;
  // Both branches append d.length bytes, so output size equals input size.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    text::Decoded d = text::decode_at(text, i);
    if (d.valid)
      out.append(text.substr(i, d.length));
    else
      out.append(d.length, '?');
    i += d.length;
  }
  return out;
}

}  // namespace vokmar::core::text
