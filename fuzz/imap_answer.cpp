// The IMAP answer reader: whatever a server sends, the reader returns an answer or throws one of
// the client's errors, never allocates what an announced literal size asks for, and only hands
// back literal bytes that arrived.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/net/imap_client.h"

namespace {

class BufferSource : public vokmar::net::ImapAnswerSource {
 public:
  explicit BufferSource(std::string_view data) : data_(data) {}
  std::string read_line(std::size_t max_bytes) override {
    const std::size_t nl = data_.find('\n');
    if (nl == std::string_view::npos) throw vokmar::net::ImapProtocolError("end of stream");
    if (nl > max_bytes) throw vokmar::net::ImapProtocolError("line too long");
    std::string line(data_.substr(0, nl));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    data_.remove_prefix(nl + 1);
    return line;
  }
  void read_exact(std::size_t count, std::string& out) override {
    if (data_.size() < count) throw vokmar::net::ImapProtocolError("end of stream");
    out.append(data_.substr(0, count));
    data_.remove_prefix(count);
  }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::net;
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  BufferSource source(text);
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
