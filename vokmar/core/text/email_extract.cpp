#include "vokmar/core/text/email_extract.h"

#include <gmime/gmime.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/rfc2047.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::text::email_extract {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string trimmed(std::string_view s) { return std::string(text::strip(s)); }

// --- HTML to text -------------------------------------------------------------------------

// Replaces every match of `rx`, left to right. Should a match give up at the engine's limits, the
// step ends there: what was replaced stays replaced, the rest of the text is kept as it stands.
std::string replace_all(const text::regex::Regex& rx, std::string_view subject, std::string_view replacement,
                        int step) {
  std::string out;
  out.reserve(subject.size());
  std::size_t last = 0;
  try {
    rx.for_each(subject, [&](const text::regex::Match& m) {
      out.append(subject.substr(last, m.start() - last));
      out += replacement;
      last = m.end();
      return true;
    });
  } catch (const text::regex::RegexLimitError&) {
    log::warning("style.extract.limit_reached", {{"step", step}, {"size", subject.size()}});
  }
  out.append(subject.substr(last));
  return out;
}

// Step 1 is "(?is)<(script|style)[^>]*>.*?</\1>" replaced by a blank. A backtracking engine spends
// quadratic time on many start tags without an end tag, so the same matches are found by one
// forward scan. Case-insensitive matching of the element name accepts, as Python's does, each
// ASCII letter in either case, "ſ" (U+017F) for "s" and "İ" (U+0130) and "ı" (U+0131) for "i";
// the end tag repeats the name compared by simple lower-case mapping, so each character of the
// name has a key that the end tag's character must share.
char32_t start_tag_key(char letter, char32_t cp) {
  if (cp == static_cast<char32_t>(letter) || cp == static_cast<char32_t>(letter - 32)) return letter;
  if (letter == 's' && cp == 0x17F) return 0x17F;
  if (letter == 'i' && cp == 0x130) return 'i';
  if (letter == 'i' && cp == 0x131) return 0x131;
  return 0;
}

char32_t end_tag_key(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp == 0x130) return 'i';
  if (cp == 0x212A) return 'k';
  return cp;
}

class ScriptStyleRemover {
 public:
  explicit ScriptStyleRemover(std::string_view s) : s_(s) {}

  std::string run() {
    std::string out;
    out.reserve(s_.size());
    std::size_t last = 0, pos = 0;
    for (;;) {
      const std::size_t lt = s_.find('<', pos);
      if (lt == std::string_view::npos) break;
      // Only "s", "S" or the first byte of "ſ" can start either name.
      const char first = lt + 1 < s_.size() ? s_[lt + 1] : '\0';
      if (first != 's' && first != 'S' && first != '\xC5') {
        pos = lt + 1;
        continue;
      }
      std::u32string keys;
      std::size_t name_end = name_at(lt + 1, "script", keys);
      if (name_end == npos) name_end = name_at(lt + 1, "style", keys);
      if (name_end == npos) {
        pos = lt + 1;
        continue;
      }
      const std::size_t gt = next_gt(name_end);
      if (gt == npos) break;  // no start tag can be closed from here on
      const std::size_t end = end_tag_after(keys, gt + 1);
      if (end == npos) {
        pos = lt + 1;
        continue;
      }
      out.append(s_.substr(last, lt - last));
      out += ' ';
      last = pos = end;
    }
    out.append(s_.substr(last));
    return out;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  // End of the element name `name` at `pos`, with the key of each character, or npos.
  std::size_t name_at(std::size_t pos, std::string_view name, std::u32string& keys) const {
    keys.clear();
    for (char letter : name) {
      if (pos >= s_.size()) return npos;
      const text::Decoded d = text::decode_at(s_, pos);
      const char32_t key = d.valid ? start_tag_key(letter, d.cp) : 0;
      if (key == 0) return npos;
      keys += key;
      pos += d.length;
    }
    return pos;
  }

  // The first ">" at or after `from` (`from` never decreases between calls).
  std::size_t next_gt(std::size_t from) {
    if (!gt_known_ || (gt_ != npos && gt_ < from)) {
      gt_ = s_.find('>', from);
      gt_known_ = true;
    }
    return gt_;
  }

  // End of the first end tag "</" + name + ">" at or after `from` whose name has `keys`, or
  // npos. `from` never decreases between calls, so each name's search only moves forward.
  std::size_t end_tag_after(const std::u32string& keys, std::size_t from) {
    Search* search = nullptr;
    for (Search& s : searches_)
      if (s.keys == keys) search = &s;
    if (!search) search = &searches_.emplace_back(Search{keys, 0, npos, npos, false});
    if (search->done) {
      if (search->found == npos && search->from <= from) return npos;
      if (search->found != npos && search->found >= from) return search->found_end;
    }
    search->from = from;
    search->done = true;
    search->found = npos;
    // Look for the "/" (rarer than "<" in hostile text) and check the "<" before it.
    for (std::size_t slash = s_.find('/', from + 1); slash != npos; slash = s_.find('/', slash + 1)) {
      if (s_[slash - 1] != '<') continue;
      const std::size_t at = slash - 1;
      std::size_t p = at + 2;
      bool same = true;
      for (char32_t key : keys) {
        if (p >= s_.size()) {
          same = false;
          break;
        }
        const text::Decoded d = text::decode_at(s_, p);
        if (!d.valid || end_tag_key(d.cp) != key) {
          same = false;
          break;
        }
        p += d.length;
      }
      if (same && p < s_.size() && s_[p] == '>') {
        search->found = at;
        search->found_end = p + 1;
        return search->found_end;
      }
    }
    return npos;
  }

  struct Search {
    std::u32string keys;
    std::size_t from;
    std::size_t found;
    std::size_t found_end;
    bool done;
  };

  std::string_view s_;
  bool gt_known_ = false;
  std::size_t gt_ = npos;
  std::vector<Search> searches_;
};

// --- message reading ----------------------------------------------------------------------

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct OptionsDeleter {
  void operator()(GMimeParserOptions* p) const { g_mime_parser_options_free(p); }
};

bool has_header(GMimeObject* obj, const char* name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(obj);
  return headers && g_mime_header_list_contains(headers, name);
}

bool is_attachment(GMimeObject* obj) {
  if (!has_header(obj, "Content-Disposition")) return false;
  GMimeContentDisposition* cd = g_mime_object_get_content_disposition(obj);
  if (!cd) return false;
  const char* disposition = g_mime_content_disposition_get_disposition(cd);
  return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

std::string lower_ascii(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The unfolded, stripped raw value of the first header `name` of `obj`, or nullopt.
std::optional<std::string> raw_header(GMimeObject* obj, std::string_view name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(obj);
  if (!headers) return std::nullopt;
  const int count = g_mime_header_list_get_count(headers);
  for (int k = 0; k < count; ++k) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, k);
    const char* header_name = g_mime_header_get_name(h);
    if (!header_name || lower_ascii(header_name) != lower_ascii(std::string(name).c_str())) continue;
    const char* raw = g_mime_header_get_raw_value(h);
    return std::string(raw ? raw : "");
  }
  return std::nullopt;
}

std::string unfold_strip(std::string_view raw) {
  std::string value;
  for (char c : raw)
    if (c != '\r' && c != '\n') value += c;
  std::size_t b = 0, e = value.size();
  while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
  while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
  return value.substr(b, e - b);
}

// Depth-first search for the first body part of type text/`subtype`.
GMimeObject* find_body(GMimeObject* obj, const char* subtype, bool in_digest) {
  if (!obj || is_attachment(obj)) return nullptr;
  std::string type = "text", sub = "plain";
  if (!has_header(obj, "Content-Type")) {
    if (in_digest) return nullptr;  // message/rfc822: never entered
  } else if (GMimeContentType* ct = g_mime_object_get_content_type(obj)) {
    type = lower_ascii(g_mime_content_type_get_media_type(ct));
    sub = lower_ascii(g_mime_content_type_get_media_subtype(ct));
  }
  if (type == "text") return (sub == subtype && GMIME_IS_PART(obj)) ? obj : nullptr;
  if (type != "multipart" || !GMIME_IS_MULTIPART(obj)) return nullptr;
  GMimeMultipart* multipart = GMIME_MULTIPART(obj);
  const int count = g_mime_multipart_get_count(multipart);
  if (sub == "related") {
    GMimeObject* root = nullptr;
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    const char* start = ct ? g_mime_content_type_get_parameter(ct, "start") : nullptr;
    if (start && *start) {
      for (int k = 0; k < count && !root; ++k) {
        GMimeObject* child = g_mime_multipart_get_part(multipart, k);
        const std::optional<std::string> id = raw_header(child, "Content-ID");
        if (id && unfold_strip(*id) == start) root = child;
      }
    }
    if (!root && count > 0) root = g_mime_multipart_get_part(multipart, 0);
    return root ? find_body(root, subtype, false) : nullptr;
  }
  const bool digest = sub == "digest";
  for (int k = 0; k < count; ++k)
    if (GMimeObject* found = find_body(g_mime_multipart_get_part(multipart, k), subtype, digest))
      return found;
  return nullptr;
}

// The payload of a part after its transfer decoding, read through its charset (US-ASCII when it
// names none). An unknown charset throws.
std::string part_text(GMimeObject* obj) {
  GMimePart* part = GMIME_PART(obj);
  std::string bytes;
  if (GMimeDataWrapper* content = g_mime_part_get_content(part)) {
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0)
      throw ValueError("cannot decode the content of a message part");
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
  }
  const char* charset_name = nullptr;
  if (has_header(obj, "Content-Type"))
    if (GMimeContentType* ct = g_mime_object_get_content_type(obj))
      charset_name = g_mime_content_type_get_parameter(ct, "charset");
  return text::charset::decode(bytes, charset_name ? charset_name : "us-ascii");
}

}  // namespace

std::string _strip_html(std::string_view raw) {
  static const text::regex::Regex kBreak("(?i)<br\\s*/?>");
  static const text::regex::Regex kParagraphEnd("(?i)</p\\s*>");
  // Python's case-insensitive "i" also matches "İ" and "ı"; PCRE2's does not, hence the class.
  static const text::regex::Regex kDivEnd("(?i)</d[i\xC4\xB0\xC4\xB1]v\\s*>");
  static const text::regex::Regex kTag("<[^>]+>");
  static const text::regex::Regex kBlanks("[ \t\xC2\xA0]+");
  static const text::regex::Regex kLineFeeds("\n{3,}");

  std::string valid;
  if (!text::is_valid_utf8(raw)) {
    valid = text::to_valid_utf8(raw);
    raw = valid;
  }
  std::string s = ScriptStyleRemover(raw).run();
  s = replace_all(kBreak, s, "\n", 2);
  s = replace_all(kParagraphEnd, s, "\n\n", 3);
  s = replace_all(kDivEnd, s, "\n", 4);
  s = replace_all(kTag, s, " ", 5);
  s = html::unescape(s);
  s = replace_all(kBlanks, s, " ", 7);
  s = replace_all(kLineFeeds, s, "\n\n", 8);
  return trimmed(s);
}

ExtractedText _parse_eml(std::string_view data) {
  init_gmime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.data(), data.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  std::unique_ptr<GMimeParserOptions, OptionsDeleter> options(g_mime_parser_options_new());
  g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_parameter_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_rfc2047_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
  if (!message) throw ValueError("not an Internet message");

  ExtractedText result;
  if (const std::optional<std::string> subject = raw_header(GMIME_OBJECT(message.get()), "Subject"))
    result.subject = trimmed(text::rfc2047::decode_header_value(*subject));

  GMimeObject* root = g_mime_message_get_mime_part(message.get());
  if (GMimeObject* plain = find_body(root, "plain", false)) {
    result.body = trimmed(part_text(plain));
  } else if (GMimeObject* html_part = find_body(root, "html", false)) {
    result.body = _strip_html(part_text(html_part));
  } else {
    result.body = trimmed(text::to_valid_utf8(data));
  }
  return result;
}

ExtractedText extract_email_text(std::string_view filename, std::string_view data) {
  const std::string name = text::lower(filename);
  if (ends_with(name, ".eml")) {
    try {
      return _parse_eml(data);
    } catch (...) {
      return {"", trimmed(text::to_valid_utf8(data))};
    }
  }
  if (ends_with(name, ".html") || ends_with(name, ".htm"))
    return {"", _strip_html(text::to_valid_utf8(data))};
  return {"", trimmed(text::to_valid_utf8(data))};
}

}  // namespace vokmar::core::text::email_extract
