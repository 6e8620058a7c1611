/*
 * Parses received bytes with GMime and hands header values, decoded bodies and content types back
 * as owned C++ strings. Bytes enter through one of the two parse functions, which run init()
 * themselves, and the readers then work on the object that comes out. content_type_of rests on
 * first_header, which in turn uses lower_ascii and unfold. Objects created here are held in GPtr
 * and released by it, while header lists, headers and part contents are borrowed from their owner
 * and must not be released.
 */
#include "vokmar/core/mail/gmime_reader.h"

#include <algorithm>
#include <mutex>

#include "vokmar/core/errors.h"

namespace vokmar::core::mail::gmime {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // Only A to Z change, by 32 ('M' 77 becomes 'm' 109), so UTF-8 bytes and the locale play no
  // part.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::optional<std::string> first_header(GMimeObject* obj, std::string_view name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(obj);
  if (!headers) return std::nullopt;
  const std::string wanted = lower_ascii(name);
  const int count = g_mime_header_list_get_count(headers);
  for (int k = 0; k < count; ++k) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, k);
    const char* header_name = g_mime_header_get_name(h);
    if (!header_name || lower_ascii(header_name) != wanted) continue;
    const char* raw = g_mime_header_get_raw_value(h);
    std::string value = unfold(raw ? raw : "");
    const std::size_t lead = value.find_first_not_of(" \t");
    // A header with nothing but blanks gives an empty string, which callers can tell from the
    // nullopt of an absent one.
    return lead == std::string::npos ? std::string() : value.substr(lead);
  }
  return std::nullopt;
}

GPtr<GMimeMessage> parse_message(std::string_view bytes) {
  init();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

GPtr<GMimeObject> parse_part(std::string_view bytes) {
  init();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return GPtr<GMimeObject>(g_mime_parser_construct_part(parser.get(), nullptr));
}

std::string part_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0) throw ValueError("cannot decode a part");
  // The array belongs to the stream, so its bytes are copied into the result before the stream is
  // released.
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

std::string content_type_of(GMimeObject* part, bool in_digest) {
  const std::optional<std::string> raw = first_header(part, "Content-Type");
  if (!raw) return in_digest ? "message/rfc822" : "text/plain";
  // Without a ";" find() returns npos and substr() takes the whole value; "Text/HTML ;
  // charset=utf-8" gives "text/html".
  std::string type = lower_ascii(trim_blanks(std::string_view(*raw).substr(0, raw->find(';'))));
  // Values such as "text" or "a/b/c" end here, inside a digest too.
  if (std::count(type.begin(), type.end(), '/') != 1) return "text/plain";
  return type;
}

}  // namespace vokmar::core::mail::gmime
