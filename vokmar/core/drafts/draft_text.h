#pragma once
// Small text scanning helpers shared by the draft rules and lints (internal).

#include <cstddef>
#include <string_view>

#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::validation::detail {

// text::space_length_at with the printable-ASCII case answered inline: most bytes of a body.
inline std::size_t space_at(std::string_view s, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b > 0x20 && b < 0x80) return 0;
  return text::space_length_at(s, i);
}

// Whether the text has more than `limit` code points, without counting when its bytes already
// answer (a code point takes at least one byte).
inline bool longer_than(std::string_view s, std::size_t limit) noexcept {
  return s.size() > limit && text::length(s) > limit;
}

}  // namespace vokmar::core::drafts::validation::detail
