// The text part a message list row takes its snippet from, read from a BODYSTRUCTURE item as any
// server may have written it, the leaves a message is read by part by part, and the snippet of any
// bytes as that part: none ever fails, every section is IMAP section numbers, every size at least
// 0 and the snippet is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vokmar/core/mail_client/body_structure.h"
#include "vokmar/core/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto part = vokmar::core::mail_client::snippet_part(input);
  if (part) {
    if (part->section.empty() || part->section.find_first_not_of("0123456789.") != std::string::npos) std::abort();
    if (part->subtype != "plain" && part->subtype != "html") std::abort();
    const std::string snippet = vokmar::core::mail_client::snippet_from_part(input, *part);
    if (!vokmar::core::text::is_valid_utf8(snippet)) std::abort();
  }
  for (const auto& leaf : vokmar::core::mail_client::structure_leaves(input))
    if (leaf.section.empty() || leaf.section.find_first_not_of("0123456789.") != std::string::npos ||
        leaf.size < 0 || leaf.content_type.find('/') == std::string::npos)
      std::abort();
  for (const char* encoding : {"base64", "quoted-printable", "8bit"}) {
    const vokmar::core::mail_client::TextPartRef any{"1", "html", encoding, "iso-2022-jp"};
    if (!vokmar::core::text::is_valid_utf8(vokmar::core::mail_client::snippet_from_part(input, any))) std::abort();
  }
  return 0;
}
