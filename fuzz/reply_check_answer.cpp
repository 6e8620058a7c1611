// What the reply check reads of a server's answers for its mark (the UIDVALIDITY and UIDNEXT of
// EXAMINE, the UID of a FETCH), and the marks file read back, on any bytes: nothing read is
// negative or longer than twelve digits, and a damaged file gives marks of the written shape only
// (retry lists included).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "vokmar/mail/imap_reply_check.h"
#include "vokmar/net/imap_buffer_source.h"
#include "vokmar/tracking/reply_marks.h"

namespace {

void check_number(const std::optional<std::int64_t>& n) {
  if (n && (*n < 0 || *n > 999999999999LL)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar;
  fuzz::silence_logs();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  net::ImapBufferSource source(text);
  try {
    const net::ImapResponse r = net::read_imap_answer(source, "A0001");
    const mail::ImapMailboxIds ids = mail::imap_mailbox_ids(r);
    check_number(ids.uid_validity);
    check_number(ids.uid_next);
    for (const net::ImapItem* item : r.items_of("FETCH"))
      check_number(mail::imap_fetched_uid(r, item->text.substr(0, item->text.find(' '))));
  } catch (const net::ImapError&) {
  }
  for (const auto& [id, mark] : tracking::read_reply_marks(fuzz::write_scratch(text, ".json"))) {
    if (mark.last_uid < 0 || (mark.uid_validity && *mark.uid_validity < 0)) __builtin_trap();
    if (!mark.uid_validity && mark.last_uid != 0) __builtin_trap();
    if (mark.newest_internal_ms && *mark.newest_internal_ms < 0) __builtin_trap();
    if (!mark.mailbox.empty() && mark.mailbox.size() != 64) __builtin_trap();
    if (mark.history_id && (mark.history_id->empty() || mark.history_id->size() > 20)) __builtin_trap();
    if (mark.retries.size() > core::mail::REPLY_RETRY_MAX) __builtin_trap();
    for (const core::mail::ReplyRetry& r : mark.retries)
      if (r.uid < 0 || r.failures < 0 || r.first_failed_ms < 0 || (r.uid != 0) == !r.id.empty() ||
          r.id.size() > 64)
        __builtin_trap();
  }
  return 0;
}
