/*
 * Replaces placeholders by their values, then scans the finished text and throws if anything of
 * placeholder shape is left. Because the scan comes last, it also covers text that the values
 * themselves brought in.
 */
#include "vokmar/core/privacy/detokenizer.h"

#include <algorithm>

#include "vokmar/core/privacy/catalog.h"
#include "vokmar/core/privacy/errors.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::privacy {
namespace {

// `from` must not be empty: find would then hit at pos every time and the loop would never end.
// Inserted text is not searched again within the same call.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string Detokenizer::detokenize(std::string_view text, const TokenizationContext& context) const {
  std::string result(text);
  // The order of the map matters, since each step works on the result of the one before. If {{X1}}
  // stands for "Widget {{X2}}" and {{X2}} comes later with "Pro", the text ends as "Widget Pro".
  for (const auto& [placeholder, value] : context.token_map) {
    if (placeholder.empty() || result.find(placeholder) == std::string::npos) continue;
    result = replace_all(result, placeholder, value);
  }
  std::vector<std::string> leftovers;
  for (const text::regex::Match& m : any_placeholder_re().find_all(result)) leftovers.emplace_back(m.group());
  if (leftovers.empty()) return result;
  // Ascending by code point (not by byte, which differs for undecodable bytes).
  std::sort(leftovers.begin(), leftovers.end(), [](const std::string& a, const std::string& b) {
    return text::to_code_points(a) < text::to_code_points(b);
  });
  // unique drops only neighbouring duplicates, so the sort has to come first.
  leftovers.erase(std::unique(leftovers.begin(), leftovers.end()), leftovers.end());
  throw TokenLeakError(token_leak_message(leftovers));
}

std::string token_leak_message(const std::vector<std::string>& leftovers) {
  std::string out = "Placeholder non riconciliati nell'output del modello: [";
  for (std::size_t i = 0; i < leftovers.size(); ++i) {
    if (i > 0) out += ", ";
    text::append_py_repr(out, leftovers[i]);
  }
  out += "]. La mail non può essere utilizzata.";
  return out;
}

}  // namespace vokmar::core::privacy
