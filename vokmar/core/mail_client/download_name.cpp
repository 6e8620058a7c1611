#include "vokmar/core/mail_client/download_name.h"

#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::mail_client {

namespace {

bool is_token_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  for (char special : std::string_view("()<>@,;:\\\"/[]?="))
    if (c == static_cast<unsigned char>(special)) return false;
  return true;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

}  // namespace

std::string sanitize_filename(std::optional<std::string_view> name) {
  const std::string_view raw = name.value_or(std::string_view{});
  std::string kept;
  kept.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const text::Decoded d = text::decode_at(raw, i);
    i += d.length;
    // An invalid byte reads as a lone surrogate, which is not printable either.
    if (!d.valid || !text::is_printable(d.cp)) continue;
    switch (d.cp) {
      case U'"':
      case U'\\':
      case U'/':
      case U';': kept += '_'; break;
      default: text::append_utf8(kept, d.cp);
    }
  }
  const std::string_view trimmed = text::strip(text::strip(kept), U".");
  if (trimmed.empty()) return std::string(FALLBACK_FILE_NAME);
  return std::string(trimmed);
}

std::string content_disposition(std::string_view safe_name) {
  std::string ascii;
  for (char c : safe_name)
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  if (ascii.empty()) ascii = FALLBACK_FILE_NAME;
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + url::quote(safe_name, "");
}

bool is_token_media_type(std::string_view media_type) {
  const std::size_t slash = media_type.find('/');
  if (slash == std::string_view::npos) return false;
  return is_token(media_type.substr(0, slash)) && is_token(media_type.substr(slash + 1));
}

std::string served_media_type(std::string_view media_type) {
  return is_token_media_type(media_type) ? std::string(media_type) : std::string(FALLBACK_MEDIA_TYPE);
}

}  // namespace vokmar::core::mail_client
