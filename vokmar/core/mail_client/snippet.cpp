/*
 * Makes the one-line preview of a message from its plain text, or from its HTML when the text is
 * blank. HTML is reduced in a fixed order: style and script elements go with their content, the
 * remaining tags become spaces, and character references are decoded last, so that an escaped
 * "&lt;b&gt;" is shown and not taken for a tag. Runs of white space then shrink to one space
 * before the result is cut to length. No state outlives a call.
 */
#include "vokmar/core/mail_client/snippet.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail_client {

namespace {

// What a case-blind match of "style" or "script" accepts per letter: the letter in either case,
// and the two letters that fold onto "s" and "i" (long s, dotless i, dotted capital I).
bool letter_matches(char32_t cp, char letter) {
  const char32_t lower = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (lower == static_cast<char32_t>(letter)) return true;
  if (letter == 's') return cp == 0x017F;
  if (letter == 'i') return cp == 0x0130 || cp == 0x0131;
  return false;
}

// Simple lower-case mapping of the code points a name may hold (for the closing tag's comparison).
char32_t simple_lower(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp == 0x0130) return 'i';
  return cp;
}

// The name at `pos` ("style" tried first, then "script"): its code points lowered, and its end.
std::optional<std::pair<std::u32string, std::size_t>> element_name_at(std::string_view s, std::size_t pos) {
  // What follows the name is not examined, so a longer name that starts with "style" or "script"
  // matches too. The end is a byte offset, since a matched letter may take more than one byte.
  for (std::string_view name : {std::string_view("style"), std::string_view("script")}) {
    std::u32string key;
    std::size_t at = pos;
    bool ok = true;
    for (char letter : name) {
      if (at >= s.size()) {
        ok = false;
        break;
      }
      const text::Decoded d = text::decode_at(s, at);
      if (!letter_matches(d.cp, letter)) {
        ok = false;
        break;
      }
      key += simple_lower(d.cp);
      at += d.length;
    }
    if (ok) return std::make_pair(key, at);
  }
  return std::nullopt;
}

// The end of a closing tag "</" key \s* ">" starting at `pos`, or none.
std::optional<std::size_t> closing_end_at(std::string_view s, std::size_t pos, const std::u32string& key) {
  // `pos` must not lie beyond the end of `s`, or compare throws; callers pass positions that find
  // returned.
  if (s.compare(pos, 2, "</") != 0) return std::nullopt;
  std::size_t at = pos + 2;
  for (char32_t want : key) {
    if (at >= s.size()) return std::nullopt;
    const text::Decoded d = text::decode_at(s, at);
    if (simple_lower(d.cp) != want) return std::nullopt;
    at += d.length;
  }
  while (std::size_t n = text::space_length_at(s, at)) at += n;
  if (at < s.size() && s[at] == '>') return at + 1;
  return std::nullopt;
}

std::string remove_style_script(std::string_view s) {
  // Filled once per spelling of the name, with an empty value meaning that no closing tag exists.
  // Many unclosed openings thus cost one scan in total, not one each.
  std::map<std::u32string, std::optional<std::size_t>> last_close;  // start of the last closing tag
  const auto last_closing = [&](const std::u32string& key) -> std::optional<std::size_t> {
    auto it = last_close.find(key);
    if (it != last_close.end()) return it->second;
    std::optional<std::size_t> last;
    for (std::size_t p = s.find("</"); p != std::string_view::npos; p = s.find("</", p + 1))
      if (closing_end_at(s, p, key)) last = p;
    last_close.emplace(key, last);
    return last;
  };
  std::size_t next_gt = 0;
  bool gt_known = false;
  const auto gt_from = [&](std::size_t from) -> std::size_t {
    // The remembered '>' stays valid while it is not before `from`, because the requested
    // positions only grow. Once none is found, npos compares greater than any position and the
    // search is not repeated.
    if (!gt_known || next_gt < from) {
      next_gt = s.find('>', from);
      gt_known = true;
    }
    return next_gt;
  };
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  std::size_t i = s.find('<');
  while (i != std::string_view::npos) {
    std::size_t resume = i + 1;
    if (auto name = element_name_at(s, i + 1)) {
      const std::size_t gt = gt_from(name->second);
      if (gt != std::string_view::npos) {
        const std::size_t body = gt + 1;
        const std::optional<std::size_t> last = last_closing(name->first);
        if (last && *last >= body) {
          // The test above guarantees a closing tag at or after `body`, which is what ends the
          // loop below. For "a<style>x</style>b", body is 8, the closing tag starts at 9 and ends
          // at 17, and the output is "a b".
          std::size_t p = s.find("</", body);
          std::optional<std::size_t> end;
          while (!(end = closing_end_at(s, p, name->first))) p = s.find("</", p + 1);
          out.append(s.substr(copied, i - copied));
          out += ' ';
          copied = *end;
          resume = *end;
        }
      }
    }
    i = s.find('<', resume);
  }
  out.append(s.substr(copied));
  return out;
}

std::string replace_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  std::size_t i = s.find('<');
  while (i != std::string_view::npos) {
    const std::size_t gt = s.find('>', i + 1);
    // Without a further '>' the rest is kept as text, so "1 < 2" survives. An empty "<>" is kept
    // as well.
    if (gt == std::string_view::npos) break;
    if (gt == i + 1) {
      i = s.find('<', i + 1);
      continue;
    }
    out.append(s.substr(copied, i - copied));
    out += ' ';
    copied = gt + 1;
    i = s.find('<', copied);
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

std::string make_snippet(std::string_view text_in, std::string_view html, std::size_t max_len) {
  std::string source;
  if (text::strip(text_in).empty() && !html.empty())
    source = text::html::unescape(replace_tags(remove_style_script(html)));
  else
    source = std::string(text_in);
  std::string collapsed;
  collapsed.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    std::size_t n = text::space_length_at(source, i);
    if (n == 0) {
      collapsed += source[i++];
      continue;
    }
    collapsed += ' ';
    while (n) {
      i += n;
      n = text::space_length_at(source, i);
    }
  }
  // Stripping comes before the cut, so a leading space takes up none of max_len.
  return std::string(text::head(text::strip(collapsed), max_len));
}

}  // namespace vokmar::core::mail_client
