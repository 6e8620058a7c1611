// One attachment as an IMAP server sends it for download: the part's MIME header and its body
// (split at the input's first NUL byte), reassembled and decoded (base64, quoted-printable,
// uuencode, RFC 2047/2231 names), and the header alone read as a leaf of a message read part by
// part, which may not crash whatever the server sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/mail_client/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core::mail_client;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = text.find('\0');
  const std::string_view header = text.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  (void)decode_fetched_part(header, body, "2.1");
  (void)decode_uuencode(text);
  (void)leaf_from_mime_header(header, "2.1", !body.empty() && body[0] == 'd');
  return 0;
}
