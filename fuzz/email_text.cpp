// Text of uploaded e-mail samples: message files, HTML and plain text, and the pieces they are
// read with (header words, charsets, HTML character references, HTML stripping).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/email_extract.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/rfc2047.h"
#include "vokmar/core/text/text.h"

namespace {

// What the readers hand on is always valid UTF-8, whatever bytes came in.
void require_utf8(std::string_view s) {
  if (!vokmar::core::text::is_valid_utf8(s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  using namespace vokmar::core::text;
  if (size < 1) return 0;
  static constexpr std::string_view kNames[] = {"sample.eml", "sample.EML", "sample.html", "sample.htm",
                                                "sample.txt", ""};
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const email_extract::ExtractedText extracted = email_extract::extract_email_text(name, text);
  require_utf8(extracted.subject);
  require_utf8(extracted.body);
  try {
    const email_extract::ExtractedText message = email_extract::_parse_eml(text);
    require_utf8(message.subject);
    require_utf8(message.body);
  } catch (const Error&) {
  }
  (void)email_extract::_strip_html(text);
  (void)html::unescape(text);
  require_utf8(rfc2047::decode_header_value(text));
  if (auto word = rfc2047::decode_encoded_word(text)) require_utf8(*word);

  // The first line names a charset, the rest is decoded from it.
  const std::size_t eol = text.find('\n');
  if (eol != std::string_view::npos && eol <= 40) {
    try {
      require_utf8(charset::decode(text.substr(eol + 1), text.substr(0, eol)));
    } catch (const charset::UnknownCharsetError&) {
    }
  }
  return 0;
}
