/*
 * Prepares the name and the media type of a download for use in response headers. The name is
 * first made valid UTF-8 and freed of control characters, then written twice from that same
 * cleaned text: once as plain ASCII and once percent-encoded. A media type is passed through
 * unchanged or replaced as a whole, never repaired.
 */
#include "vokmar/attachments/download.h"

#include "vokmar/attachments/names.h"
#include "vokmar/core/text/text.h"

namespace vokmar::attachments {

namespace {

// Covers the ASCII controls, DEL with the range up to 0x9F, and the Unicode line and paragraph
// separators.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029; }

// RFC 8187 attr-char: ALPHA / DIGIT / "!#$&+-.^_`|~"
bool is_attr_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  for (char k : std::string_view("!#$&+-.^_`|~"))
    if (c == static_cast<unsigned char>(k)) return true;
  return false;
}

}  // namespace

std::string content_disposition(std::string_view file_name) {
  const std::string valid = core::text::to_valid_utf8(file_name);
  std::string clean;
  for (char32_t cp : core::text::to_code_points(valid))
    if (!is_control(cp)) core::text::append_utf8(clean, cp);
  // Checked after the removal, so a name made only of control characters gets the default too.
  if (clean.empty()) clean = DEFAULT_FILE_NAME;

  std::string quoted;
  for (char32_t cp : core::text::to_code_points(clean)) {
    if (cp == '"' || cp == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(cp);
    } else if (cp < 0x80) {
      quoted += static_cast<char>(cp);
    } else {
      quoted += '_';
    }
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  // Goes byte by byte, unlike the loop above: "è" is the two bytes C3 A8 and becomes "%C3%A8",
  // while the quoted form has one "_" for it.
  for (unsigned char c : clean) {
    if (is_attr_char(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += HEX[c >> 4];
      encoded += HEX[c & 0x0F];
    }
  }
  return "attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

std::string safe_media_type(std::string_view media_type) {
  const std::size_t slash = media_type.find('/');
  // Needs at least one character on each side of the first slash; "pdf", "/pdf" and "text/" all
  // fail.
  bool ok = slash != std::string_view::npos && slash > 0 && slash + 1 < media_type.size();
  // Spaces pass, so parameters such as "; charset=utf-8" survive, but a line break or a non-ASCII
  // byte rejects the whole value.
  for (unsigned char c : media_type)
    if (c < 0x20 || c >= 0x7F) ok = false;
  return ok ? std::string(media_type) : std::string(OCTET_STREAM);
}

}  // namespace vokmar::attachments
