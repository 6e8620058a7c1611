// The readers of a message list's IMAP answers: whatever a server sends in answer to UID FETCH,
// LIST or SEARCH, the answer is read by the IMAP client's reader and then by the FETCH readers
// (copying literals and pointing at them),
// the LIST line reader, the mailbox name decoder and the UID order (its views sorting as its
// copies do), none of which may crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail_client/imap_fetch.h"
#include "vokmar/core/mail_client/imap_names.h"
#include "vokmar/net/imap_buffer_source.h"
#include "vokmar/net/imap_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core::mail_client;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vokmar::net::ImapBufferSource source(text);
  vokmar::net::ImapResponse answer;
  try {
    answer = vokmar::net::read_imap_answer(source, "A1");
  } catch (const vokmar::net::ImapError&) {
    return 0;
  }
  std::vector<FetchPiece> pieces;
  for (const vokmar::net::ImapItem* item : answer.items_of("FETCH"))
    pieces.push_back({item->text, item->literal ? &*item->literal : nullptr, item->continued});
  for (const FetchedMessage& m : read_fetch_answers(pieces))
    for (const auto& [name, value] : m.sections) (void)snippet_from_chunk(value.substr(0, 4096));
  // The message detail's reading: literals pointed at where the client put them.
  for (const FetchedMessage& m : read_fetch_answers(pieces, true))
    for (const auto& [name, literal] : m.literal_sections) (void)literal->size();
  for (const vokmar::net::ImapItem* item : answer.items_of("LIST")) {
    if (const auto entry = parse_list_line(item->text)) {
      const std::string display = decode_modified_utf7(entry->name);
      (void)role_for(entry->flags, display, entry->delimiter);
    }
  }
  for (const vokmar::net::ImapItem* item : answer.items_of("SEARCH")) {
    std::vector<std::string> uids = split_uids(item->text);
    std::vector<std::string_view> views = split_uid_views(item->text);
    bool sorted = true, views_sorted = true;
    try {
      sort_uids_newest_first(uids);
    } catch (const vokmar::core::ValueError&) {
      sorted = false;
    }
    try {
      sort_uids_newest_first(views);
    } catch (const vokmar::core::ValueError&) {
      views_sorted = false;
    }
    // The views sort as the copies do.
    if (sorted != views_sorted || uids != std::vector<std::string>(views.begin(), views.end())) __builtin_trap();
  }
  (void)extract_flags(text);
  return 0;
}
