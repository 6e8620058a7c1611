#include "vokmar/core/text/email_extract.h"

#include <gmime/gmime.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/mail/gmime_reader.h"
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

using mail::gmime::GPtr;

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

// --- transfer decoding --------------------------------------------------------------------

bool is_standard_base64(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whether a strict decoder takes `s` (only alphabet characters, then at most the padding that
// completes the last group of four, nothing after it).
bool strict_base64(std::string_view s) {
  if (!s.empty() && s[0] == '=') return false;
  int quad_pos = 0, pads = 0;
  bool padding = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '=') {
      padding = true;
      if (quad_pos == 0) return false;
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return i + 1 == s.size();
      continue;
    }
    if (!is_standard_base64(c) || padding) return false;
    pads = 0;
    quad_pos = (quad_pos + 1) % 4;
  }
  return quad_pos == 0;
}

// A base64 body as the reference mail reader decodes it. Writers often leave out the final "=",
// so a short last group is completed before decoding; characters outside the alphabet are
// skipped; a body whose data characters leave one over (no whole byte in the last group) comes
// back as it stands, line breaks removed.
std::string decode_base64_body(std::string_view payload) {
  std::string joined;  // the payload without its line breaks
  joined.reserve(payload.size());
  bool only_alphabet = true;
  for (char c : payload) {
    if (c == '\r' || c == '\n') continue;
    joined += c;
    if (c != '=' && !is_standard_base64(static_cast<unsigned char>(c))) only_alphabet = false;
  }
  const std::size_t pad_err = joined.size() % 4;
  if (only_alphabet) {
    std::string padded = joined;
    if (pad_err != 0) padded.append(4 - pad_err, '=');
    if (strict_base64(padded)) return crypto::base64::decode_lenient(padded);
  }
  // "-" and "_" are not in the standard alphabet: skipped like any other stray character.
  std::string data;
  data.reserve(joined.size() + 2);
  for (char c : joined)
    if (c != '-' && c != '_') data += c;
  try {
    return crypto::base64::decode_lenient(data);
  } catch (const crypto::base64::Base64Error&) {
  }
  try {
    return crypto::base64::decode_lenient(data + "==");
  } catch (const crypto::base64::Base64Error&) {
  }
  return joined;
}

// --- content types ------------------------------------------------------------------------

std::string_view strip_python(std::string_view s) {
  // str.strip() of the ASCII white space that header values can hold.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' ||
                                   (c >= '\x1c' && c <= '\x1f'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct MediaType {
  std::string type;
  std::string subtype;
  std::string params;  // what follows the first ";" of the value, empty when nothing does
  bool valid = true;   // false when the value named no type/subtype and text/plain stands in
};

// A Content-Type value read as the reference reader reads it: the text before the first ";",
// lower-cased, is the type when it holds exactly one "/"; anything else (no subtype, an empty
// value) stands for text/plain, its parameters still read.
MediaType media_type_of(std::string_view value) {
  MediaType m;
  const std::size_t semi = value.find(';');
  const std::string ctype = lower_ascii(std::string(strip_python(value.substr(0, semi))).c_str());
  if (semi != std::string_view::npos) m.params = std::string(value.substr(semi + 1));
  const std::size_t slash = ctype.find('/');
  if (slash == std::string::npos || ctype.find('/', slash + 1) != std::string::npos) {
    m.type = "text";
    m.subtype = "plain";
    m.valid = false;
  } else {
    m.type = ctype.substr(0, slash);
    m.subtype = ctype.substr(slash + 1);
  }
  return m;
}

// Parameter `name` of the parameters of a Content-Type value, read by the MIME parser's rules.
std::optional<std::string> media_parameter(const std::string& params, const char* name) {
  const std::string value = "text/plain;" + params;
  GPtr<GMimeContentType> ct(g_mime_content_type_parse(nullptr, value.c_str()));
  if (!ct) return std::nullopt;
  const char* v = g_mime_content_type_get_parameter(ct.get(), name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// --- header blocks ------------------------------------------------------------------------

// Where each header block of a message ends, as the reference reader sees it: at a blank line
// (the separator, taken away) or at the first line that is neither a header nor a continuation
// line, which then starts the body. The MIME parser reads such a line as a broken header and goes
// on taking lines up to the next blank one, losing the body; so before parsing, a blank line is
// put in front of every such line. The blocks are found as the reference reader finds them: the
// message's own at the start, and in a multipart one after each boundary line, the boundaries of
// the enclosing multiparts ending a part wherever they stand.
class HeaderBlockEnds {
 public:
  explicit HeaderBlockEnds(std::string_view data) : s_(data) {}

  // The message with the blank lines put in, or nullopt when no header block needs one.
  std::optional<std::string> run() {
    entity(0, 0);
    if (inserts_.empty()) return std::nullopt;
    std::string out;
    out.reserve(s_.size() + 2 * inserts_.size());
    std::size_t last = 0;
    for (std::size_t at : inserts_) {
      out.append(s_.substr(last, at - last));
      // A line ended by a lone carriage return is not ended for the parser.
      out += (at > 0 && s_[at - 1] == '\r') ? "\n\n" : "\n";
      last = at;
    }
    out.append(s_.substr(last));
    return out;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;
  static constexpr int kMaxDepth = 64;

  // End of the line at `pos` (its line break included): "\r\n", "\r" and "\n" end lines.
  std::size_t line_end(std::size_t pos) const {
    const char* base = s_.data();
    const void* lf = std::memchr(base + pos, '\n', s_.size() - pos);
    const std::size_t nl = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : s_.size();
    if (const void* cr = std::memchr(base + pos, '\r', nl - pos)) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
      return (lf && at + 1 == nl) ? nl + 1 : at + 1;  // CR LF, or a lone CR
    }
    return lf ? nl + 1 : s_.size();
  }

  std::string_view text_of(std::size_t pos, std::size_t end) const {
    std::string_view line = s_.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
  }

  // A header line ("Name:" with printable name characters, a continuation, or a "From " line).
  static bool is_header_line(std::string_view line) {
    if (line.starts_with("From ") || line.starts_with(' ') || line.starts_with('\t')) return true;
    for (char c : line) {
      if (c == ':') return true;
      if (c < '\x21' || c > '\x7e') return false;
    }
    return false;
  }

  // The boundary a line would be a delimiter of: "--" + boundary, maybe "--", maybe blanks.
  // Both readings are given, the boundary with and without a final "--".
  static std::pair<std::string_view, std::string_view> boundary_candidates(std::string_view line) {
    if (!line.starts_with("--")) return {};
    line.remove_prefix(2);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::string_view shorter;
    if (line.ends_with("--")) shorter = line.substr(0, line.size() - 2);
    return {line, shorter};
  }

  // Whether `line` is a delimiter of one of the enclosing multiparts.
  bool ends_part(std::string_view line) const {
    if (active_.empty() || !line.starts_with("--")) return false;
    const auto [full, shorter] = boundary_candidates(line);
    auto on = [&](std::string_view b) {
      const auto it = active_.find(std::string(b));
      return it != active_.end() && it->second > 0;
    };
    return on(full) || (shorter.data() && on(shorter));
  }

  // 0: not a delimiter of `boundary`; 1: a delimiter; 2: the close delimiter.
  static int delimiter_of(std::string_view line, std::string_view boundary) {
    if (!line.starts_with("--") || line.substr(2, boundary.size()) != boundary) return 0;
    std::string_view rest = line.substr(2 + boundary.size());
    const bool close = rest.starts_with("--");
    if (close) rest.remove_prefix(2);
    for (char c : rest)
      if (c != ' ' && c != '\t') return 0;
    return close ? 2 : 1;
  }

  // Reads one entity from `pos`; returns where it ends (an enclosing boundary line or the end).
  std::size_t entity(std::size_t pos, int depth) {
    std::optional<std::string> content_type;
    bool last_was_content_type = false;
    while (pos < s_.size()) {
      const std::size_t end = line_end(pos);
      const std::string_view line = text_of(pos, end);
      if (ends_part(line)) return pos;
      if (line.empty()) {  // the blank separator line
        pos = end;
        break;
      }
      if (!is_header_line(line)) {
        inserts_.push_back(pos);
        break;
      }
      if (line.starts_with(' ') || line.starts_with('\t')) {
        if (last_was_content_type) *content_type += line;
      } else {
        last_was_content_type = false;
        const std::size_t colon = line.find(':');
        if (!content_type && colon != npos && colon > 0 &&
            lower_ascii(std::string(line.substr(0, colon)).c_str()) == "content-type") {
          content_type = std::string(line.substr(colon + 1));
          last_was_content_type = true;
        }
      }
      pos = end;
    }
    std::string boundary;
    if (content_type && depth < kMaxDepth) {
      const MediaType media = media_type_of(*content_type);
      if (media.type == "multipart")
        if (const std::optional<std::string> b = media_parameter(media.params, "boundary")) {
          boundary = *b;
          while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) boundary.pop_back();
        }
    }
    if (boundary.empty()) return skip_to_part_end(pos);
    // Preamble, then parts after each delimiter (runs of delimiters count as one), then the
    // epilogue after the close delimiter.
    while (pos < s_.size()) {
      const std::size_t end = line_end(pos);
      const std::string_view line = text_of(pos, end);
      if (ends_part(line)) return pos;
      const int kind = delimiter_of(line, boundary);
      pos = end;
      if (kind == 2) return skip_to_part_end(pos);
      if (kind == 0) continue;
      while (pos < s_.size()) {
        const std::size_t next = line_end(pos);
        const std::string_view following = text_of(pos, next);
        if (ends_part(following) || delimiter_of(following, boundary) == 0) break;
        pos = next;
      }
      ++active_[boundary];
      pos = entity(pos, depth + 1);
      --active_[boundary];
    }
    return pos;
  }

  std::size_t skip_to_part_end(std::size_t pos) const {
    if (active_.empty()) return s_.size();
    while (pos < s_.size()) {
      const std::size_t end = line_end(pos);
      if (ends_part(text_of(pos, end))) return pos;
      pos = end;
    }
    return pos;
  }

  std::string_view s_;
  std::unordered_map<std::string, int> active_;
  std::vector<std::size_t> inserts_;
};

// Depth-first search for the first body part of type text/`subtype`.
GMimeObject* find_body(GMimeObject* obj, const char* subtype, bool in_digest) {
  if (!obj || is_attachment(obj)) return nullptr;
  std::string type = "text", sub = "plain";
  if (const std::optional<std::string> value = raw_header(obj, "Content-Type")) {
    MediaType media = media_type_of(unfold_strip(*value));
    type = std::move(media.type);
    sub = std::move(media.subtype);
  } else if (in_digest) {
    return nullptr;  // message/rfc822: never entered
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
    const bool base64 = g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64;
    if (base64) {
      // The payload as it stands, decoded here: the parser's own decoder drops a last group
      // written without its "=" padding.
      GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
      if (!raw || g_mime_stream_reset(raw) < 0 || g_mime_stream_write_to_stream(raw, out.get()) < 0)
        throw ValueError("cannot read the content of a message part");
    } else if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0) {
      throw ValueError("cannot decode the content of a message part");
    }
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
    if (base64) bytes = decode_base64_body(bytes);
  }
  std::optional<std::string> charset_name;
  if (const std::optional<std::string> value = raw_header(obj, "Content-Type")) {
    const MediaType media = media_type_of(unfold_strip(*value));
    if (!media.valid) {
      // The parser gives no parameters for a value without a valid type: read them apart.
      charset_name = media_parameter(media.params, "charset");
    } else if (GMimeContentType* ct = g_mime_object_get_content_type(obj)) {
      if (const char* name = g_mime_content_type_get_parameter(ct, "charset")) charset_name = name;
    }
  }
  return text::charset::decode(bytes, charset_name ? *charset_name : "us-ascii");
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
  mail::gmime::init();
  const std::optional<std::string> mended = HeaderBlockEnds(data).run();
  const std::string_view input = mended ? std::string_view(*mended) : data;
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(input.data(), input.size()));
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
