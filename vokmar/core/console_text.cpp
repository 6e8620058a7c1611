/*
 * Copies what decodes and writes one '?' per undecodable byte, so the result has as many bytes as
 * the input.
 */
#include "vokmar/core/console_text.h"

#include "vokmar/core/text.h"

namespace vokmar::core {

std::string console_text(std::string_view text) {
  std::string out;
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

}  // namespace vokmar::core
