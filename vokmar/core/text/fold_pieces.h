#pragma once
// fold_token read piece by piece, for a caller that looks through the fold of many texts without
// building it.

#include <string>
#include <string_view>

#include "vokmar/core/text/text.h"

namespace vokmar::core::text {

namespace detail {
// The fold of one code point (its UTF-8 text), remembered per thread.
const std::string& fold_code_point(std::string_view utf8, char32_t cp);
}  // namespace detail

// fold_token(s) is the pieces of strip(s), in order: a run of ASCII as written (`ascii` true:
// lower-cased, it is its own fold) or the fold of one other code point (an invalid byte stays
// as it is). Calls `piece(text, ascii)` for each and returns true; false without a call for a
// text folded only as a whole (one that holds a capital sigma, lower-cased according to its
// neighbours).
template <class Piece>
bool for_each_fold_piece(std::string_view s, Piece&& piece) {
  if (s.find("\xce\xa3") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      std::size_t end = i + 1;
      while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
      piece(s.substr(i, end - i), true);
      i = end;
      continue;
    }
    const Decoded d = decode_at(s, i);
    const std::string_view bytes = s.substr(i, d.length);
    piece(d.valid ? std::string_view(detail::fold_code_point(bytes, d.cp)) : bytes, false);
    i += d.length;
  }
  return true;
}

}  // namespace vokmar::core::text
