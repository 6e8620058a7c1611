// The IMAP answer readers: whatever a server sends, the reader of one answer returns it or throws
// one of the client's errors, and the reader of pipelined fetches ends each owed command exactly
// once, with an answer or a failure; neither allocates what an announced literal size asks for,
// and both only hand back bytes that arrived.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/net/imap_buffer_source.h"
#include "vokmar/net/imap_client.h"
#include "vokmar/net/imap_fetch_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::net;
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  vokmar::net::ImapBufferSource source(text);
  try {
    if (data[0] & 1) (void)read_imap_greeting(source);
    bool continued = false;
    const ImapResponse r = read_imap_answer(source, "A0001", (data[0] & 2) ? &continued : nullptr);
    std::size_t total = 0;
    for (const ImapItem& item : r.items) {
      total += item.text.size() + (item.literal ? item.literal->size() : 0);
      if (item.keyword.empty()) __builtin_trap();
    }
    if (total > text.size()) __builtin_trap();
    if (!continued && r.status != "OK" && r.status != "NO") __builtin_trap();
  } catch (const ImapError&) {
  }
  if (data[0] & 4) {
    // Four fetches owed, two of them for one message, as a hostile server may make it seem.
    vokmar::net::ImapBufferSource pipelined(text);
    ImapFetchAnswers answers;
    const char* numbers[] = {"1", "2", "2", "10"};
    for (std::size_t i = 0; i < 4; ++i) answers.expect("A000" + std::to_string(i + 1), numbers[i], i);
    std::vector<bool> ended(4, false);
    std::size_t total = 0;
    while (answers.owed() > 0) {
      const ImapFetchOutcome o = answers.next(pipelined);
      if (o.index >= 4 || ended[o.index]) __builtin_trap();
      ended[o.index] = true;
      if (o.failure) continue;
      if (o.response.status != "OK" && o.response.status != "NO") __builtin_trap();
      for (const ImapItem& item : o.response.items) total += item.text.size() + (item.literal ? item.literal->size() : 0);
    }
    if (total > text.size()) __builtin_trap();
  }
  try {
    (void)imap_string_form(text);
    (void)imap_quote(text);
  } catch (const ImapError&) {
  }
  return 0;
}
