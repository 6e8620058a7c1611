#pragma once
// The short plain-text preview of a message shown in message lists.

#include <cstddef>
#include <string>
#include <string_view>

namespace vokmar::core::mail_client {

inline constexpr std::size_t SNIPPET_MAX_LEN = 140;

// From `text`, or from `html` when `text` is only white space: style and script elements removed
// (an opening tag up to the first closing tag of the same word, case ignored; an element never
// closed keeps its content), tags replaced by a blank, character references decoded; then white
// space runs collapsed to one blank, the ends trimmed, and the first `max_len` code points kept
// (no trim after the cut). Linear in the input.
std::string make_snippet(std::string_view text, std::string_view html = {}, std::size_t max_len = SNIPPET_MAX_LEN);

}  // namespace vokmar::core::mail_client
