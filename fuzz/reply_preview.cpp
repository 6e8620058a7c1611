// Reading received replies for the reply check: header fields, dates and the preview of a
// (possibly cut) message. Whatever the bytes, the results are valid UTF-8, the preview is at most
// its length, and failures are the documented ones; the header fields are those the MIME library
// reads (plain blocks are read without it), and so is the preview (a message that is one plain
// text part is read without it); the head of the HTML conversion is that of the whole text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/mail/base.h"
#include "vokmar/core/mail/reply_preview.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"

namespace {

void require_utf8(std::string_view s) {
  if (!vokmar::core::text::is_valid_utf8(s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  using namespace vokmar::core::mail;
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      std::string quick = "body error";
      try {
        const std::string preview = _extract_text_body(bytes);
        require_utf8(preview);
        if (text::length(preview) > REPLY_BODY_PREVIEW_MAX_CHARS) __builtin_trap();
        quick = "preview:" + preview;
      } catch (const ReplyBodyError&) {
      } catch (const text::regex::RegexLimitError&) {
        quick = "regex limit";
      }
      // A message that is one plain text part is read without the MIME library: the library
      // reads it the same.
      std::string parsed = "body error";
      try {
        parsed = "preview:" + _extract_text_body_parsed(bytes);
      } catch (const ReplyBodyError&) {
      } catch (const text::regex::RegexLimitError&) {
        parsed = "regex limit";
      }
      if (quick != parsed) __builtin_trap();
      try {
        const ReplyHeaders h = parse_reply_headers(bytes);
        require_utf8(h.message_id);
        require_utf8(h.from_email);
        require_utf8(h.subject);
        if (h.in_reply_to) require_utf8(*h.in_reply_to);
        if (h.date) (void)_parse_imap_date(*h.date);
        // Plain blocks are read without the MIME library: the library reads them the same.
        if (!(h == parse_reply_headers_parsed(bytes))) __builtin_trap();
      } catch (const ReplyBodyError&) {
      }
      break;
    }
    case 2: {
      const std::string valid = text::to_valid_utf8(bytes);
      try {
        const std::string whole = _html_to_text(valid);
        require_utf8(whole);
        // The head worked out alone is the head of the whole.
        const std::size_t max = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back()) * 7u;
        if (text::head(_html_to_text_head(valid, max), max) != text::head(whole, max)) __builtin_trap();
      } catch (const text::regex::RegexLimitError&) {
      }
      break;
    }
    default: {
      const std::string decoded = _decode_mime_header(bytes);
      if (text::is_valid_utf8(bytes)) require_utf8(decoded);
      if (const auto d = parse_rfc5322_date(bytes)) {
        if (d->offset && (d->offset->count() <= -1440 || d->offset->count() >= 1440)) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
