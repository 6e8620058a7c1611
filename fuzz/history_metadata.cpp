// Reading the stored metadata of reply events (written by the reply poller from outside mail, or
// damaged) and building the sent folder's search pattern: whatever the bytes, nothing throws, a
// readable text begins with "{" once trimmed, every value read is a string of the object, and the
// pattern unescapes back to the needle.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/mail_client/snippet.h"
#include "vokmar/core/text/text.h"
#include "vokmar/mail_client/history_folders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto meta = mail_client::parse_metadata(bytes);
  if (meta) {
    const std::string_view trimmed = core::text::strip(bytes);
    if (trimmed.empty() || trimmed.front() != '{') __builtin_trap();
    for (const auto& kv : *meta) {
      const std::string text = mail_client::metadata_text(*meta, kv.key());
      if (!text.empty() && !kv.value().is_string()) __builtin_trap();
    }
    (void)core::mail_client::make_snippet(mail_client::metadata_text(*meta, "body_preview"));
  }
  const std::string pattern = mail_client::sent_search_pattern(bytes);
  if (pattern.size() < 2 || pattern.front() != '%' || pattern.back() != '%') __builtin_trap();
  std::string back;
  for (std::size_t i = 1; i + 1 < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 2 >= pattern.size()) __builtin_trap();
      c = pattern[++i];
    } else if (c == '%' || c == '_') {
      __builtin_trap();  // a wildcard left unescaped
    }
    back += c;
  }
  if (back != bytes) __builtin_trap();
  return 0;
}
