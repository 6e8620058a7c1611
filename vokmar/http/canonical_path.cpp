/*
 * Splits the still-encoded path at its slashes and decodes one segment at a time, so decoding
 * cannot change where a segment begins or ends. Each accepted segment is appended behind one
 * slash; empty ones add nothing. A refused segment ends the whole call with no partial result.
 */
#include "vokmar/http/canonical_path.h"

#include <boost/url/decode_view.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/pct_string_view.hpp>

namespace vokmar::http {

namespace {

bool holds_encoded_separator(std::string_view segment) {
  for (std::size_t i = 0; i + 2 < segment.size(); ++i) {
    if (segment[i] != '%') continue;
    const std::string_view code = segment.substr(i + 1, 2);
    if (boost::urls::grammar::ci_is_equal(code, "2f") || boost::urls::grammar::ci_is_equal(code, "5c"))
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> canonical_path(std::string_view encoded_path) {
  std::string out;
  out.reserve(encoded_path.size() + 1);
  std::size_t pos = 0;
  bool trailing_slash = false;
  // The bound is inclusive so that the empty piece after a final slash is seen: for "/a/" the last
  // turn has pos 3 and sets trailing_slash.
  while (pos <= encoded_path.size()) {
    std::size_t end = encoded_path.find('/', pos);
    if (end == std::string_view::npos) end = encoded_path.size();
    const std::string_view segment = encoded_path.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty()) {
      trailing_slash = end == encoded_path.size() && !out.empty();
      continue;
    }
    trailing_slash = false;
    // Most segments hold no escape: they are their own decoding.
    if (segment.find('%') == std::string_view::npos) {
      if (segment == "." || segment == "..") return std::nullopt;
      out += '/';
      out += segment;
      continue;
    }
    // This must run on the encoded text: once decoded, %2F would be a plain slash inside out.
    if (holds_encoded_separator(segment)) return std::nullopt;
    auto pct = boost::urls::make_pct_string_view(segment);
    if (!pct) return std::nullopt;
    std::string decoded;
    decoded.reserve(pct->decoded_size());
    for (char c : **pct) decoded += c;
    // Escaped dots such as %2e%2e show only after decoding.
    if (decoded == "." || decoded == "..") return std::nullopt;
    out += '/';
    out += decoded;
  }
  if (out.empty() || trailing_slash) out += '/';
  return out;
}

}  // namespace vokmar::http
