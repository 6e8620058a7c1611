// The IMAP answer reader: whatever a server sends, the reader returns an answer or throws one of
// the client's errors, never allocates what an announced literal size asks for, and only hands
// back literal bytes that arrived.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/net/imap_buffer_source.h"
#include "vokmar/net/imap_client.h"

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
  try {
    (void)imap_string_form(text);
    (void)imap_quote(text);
  } catch (const ImapError&) {
  }
  return 0;
}
