// Whole received messages for the mail client's reading pane: the leaf walk, bodies, snippet and
// attachments. Whatever the bytes, nothing throws, every text is valid UTF-8, the snippet holds at
// most its length, and sections and sizes agree with the leaves.
#include <cstddef>
#include <cstdint>
#include <string_view>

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
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const MailMessageDetail d = parse_message(raw, "1", "INBOX");
  for (std::string_view s : {std::string_view(d.body_text), std::string_view(d.body_html),
                             std::string_view(d.summary.subject), std::string_view(d.summary.from_name),
                             std::string_view(d.summary.from_email), std::string_view(d.summary.snippet),
                             std::string_view(d.message_id), std::string_view(d.in_reply_to),
                             std::string_view(d.references), std::string_view(d.summary.date)})
    require_utf8(s);
  for (const auto& a : d.summary.to) require_utf8(a);
  for (const auto& a : d.cc) require_utf8(a);
  if (vokmar::core::text::length(d.summary.snippet) > SNIPPET_MAX_LEN) __builtin_trap();
  if (d.summary.has_attachments != !d.attachments.empty()) __builtin_trap();
  for (const MailAttachmentInfo& a : d.attachments) {
    require_utf8(a.filename);
    if (a.filename.empty() || a.part_id.empty() || a.size < 0) __builtin_trap();
  }
  if (d.message_id.find('\n') != std::string::npos || d.references.find('\r') != std::string::npos) __builtin_trap();
  return 0;
}
