// Classifying answers to sent mail: sender, subject, preview and footer as they come from outside
// (the parts of the input separated by NUL bytes). Whatever the text, classification gives one of
// the four outcomes, the failed recipient of a report is an address-shaped, lower-case token that
// is neither the polled mailbox nor a mail system, and nothing raises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/text/text.h"
#include "vokmar/tracking/reply_classification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::tracking;
  namespace text = vokmar::core::text;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 4) {
    const std::size_t nul = input.find('\0', start);
    if (nul == std::string_view::npos) break;
    parts.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  parts.push_back(input.substr(start));
  while (parts.size() < 5) parts.emplace_back();
  const std::string_view from = parts[0], subject = parts[1], body = parts[2], footer = parts[3], own = parts[4];

  const std::string_view outcome = _classify_message(subject, body, from, std::string(footer));
  if (outcome != REPLY_BOUNCED && outcome != REPLY_OPTED_OUT && outcome != REPLY_AUTO_REPLIED &&
      outcome != REPLY_REPLIED)
    __builtin_trap();
  if (const auto recipient = _extract_bounced_recipient(body, own)) {
    if (recipient->empty() || recipient->find('@') == std::string::npos) __builtin_trap();
    if (*recipient != text::lower(*recipient)) __builtin_trap();
    if (_is_bounce_sender(*recipient)) __builtin_trap();
    if (*recipient == text::lower(text::strip(own))) __builtin_trap();
  }
  (void)_normalize_ws(body);
  const std::string fresh = _strip_quoted_text(body);
  if (fresh.size() > body.size()) __builtin_trap();
  return 0;
}
