/*
 * Decides whether a clicked address was offered by a mail, comparing whole strings byte for byte.
 * The plain body is scanned first; the rich body is cleaned and parsed only when that finds no
 * match.
 */
#include "vokmar/core/mail/sent_links.h"

#include <algorithm>

#include "vokmar/core/mail/sanitize.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool opens(char c) { return std::string_view("([<\"'").find(c) != std::string_view::npos; }

bool closes(char c) { return std::string_view(".,;:!?)]>\"'").find(c) != std::string_view::npos; }

// The length of the "http://" or "https://" at the start of `s`, any ASCII case; 0 when none.
std::size_t scheme_length(std::string_view s) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (s.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < scheme.size(); ++i) {
      const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
      same = c == scheme[i];
    }
    if (same) return scheme.size();
  }
  return 0;
}

}  // namespace

bool is_web_address(std::string_view url) {
  const std::size_t prefix = scheme_length(url);
  return prefix > 0 && url.size() > prefix && url[prefix] != '/' && url[prefix] != '\\';
}

std::vector<std::string> plain_text_links(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at > 0 && !is_white_space(text[at - 1]) && !opens(text[at - 1])) continue;
    if (scheme_length(text.substr(at)) == 0) continue;
    std::size_t end = at;
    while (end < text.size() && !is_white_space(text[end])) ++end;
    for (std::string_view link = text.substr(at, end - at);; link.remove_suffix(1)) {
      if (is_web_address(link)) out.emplace_back(link);
      if (link.empty() || !closes(link.back())) break;
    }
    // Resumes at the white space, so a second address inside the same run is not looked for.
    at = end;
  }
  return out;
}

bool is_link_of_sent_mail(std::string_view target, std::string_view body, std::string_view body_html) {
  // Needed before the searches below: link_hrefs can also return relative or mailto addresses,
  // which must not match.
  if (!is_web_address(target)) return false;
  const auto links = plain_text_links(body);
  if (std::find(links.begin(), links.end(), target) != links.end()) return true;
  if (text::strip(body_html).empty()) return false;
  const auto hrefs = link_hrefs(sanitize_signature_html(body_html));
  return std::find(hrefs.begin(), hrefs.end(), target) != hrefs.end();
}

}  // namespace vokmar::core::mail
