// Header blocks of the mail client's message list (From, To, Subject, Date) and the snippet
// maker on the same bytes: nothing throws, every text is valid UTF-8, a date is empty or ISO 8601
// in UTC, the snippet holds at most its length; the row's fields are those the MIME parser reads
// (the row reads plain blocks without it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/mail_client/headers.h"
#include "vokmar/core/mail_client/parse.h"
#include "vokmar/core/mail_client/snippet.h"
#include "vokmar/core/text/text.h"

namespace {

void require_utf8(std::string_view s) {
  if (!vokmar::core::text::is_valid_utf8(s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core::mail_client;
  using vokmar::core::text::to_valid_utf8;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const MailMessageSummary s = summary_from_headers(raw, "1", "INBOX");
  require_utf8(s.from_name);
  require_utf8(s.from_email);
  require_utf8(s.subject);
  for (const auto& a : s.to) require_utf8(a);
  if (!s.date.empty() && (s.date.size() != 25 || !s.date.ends_with("+00:00") || s.date[10] != 'T')) __builtin_trap();
  const MailMessageSummary parsed = summary_from_headers_parsed(raw);
  if (s.from_name != parsed.from_name || s.from_email != parsed.from_email || s.to != parsed.to ||
      s.subject != parsed.subject || s.date != parsed.date)
    __builtin_trap();
  require_utf8(decode_mime_header(raw));
  require_utf8(parse_date_iso(raw));
  const std::string text = to_valid_utf8(raw);
  const std::string snippet = make_snippet(size % 2 ? std::string_view() : std::string_view(text), text);
  require_utf8(snippet);
  if (vokmar::core::text::length(snippet) > SNIPPET_MAX_LEN) __builtin_trap();
  return 0;
}
