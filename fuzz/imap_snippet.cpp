// The snippet of a message list row, made from the first bytes of body section 1 as any server
// or sender may have written them: it never fails and always gives valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vokmar/core/mail_client/imap_fetch.h"
#include "vokmar/core/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string snippet =
      vokmar::core::mail_client::snippet_from_chunk(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!vokmar::core::text::is_valid_utf8(snippet)) std::abort();
  return 0;
}
