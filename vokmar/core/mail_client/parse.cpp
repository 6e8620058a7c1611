#include "vokmar/core/mail_client/parse.h"

#include <algorithm>
#include <array>
#include <utility>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/mail/gmime_reader.h"
#include "vokmar/core/mail/plain_headers.h"
#include "vokmar/core/mail_client/headers.h"
#include "vokmar/core/mail_client/large_stack.h"
#include "vokmar/core/mail_client/snippet.h"
#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail_client {

namespace gmime = core::mail::gmime;

namespace {

// Nesting below this many "multipart"/"message" words cannot overflow the library's recursion on
// an ordinary thread stack.
constexpr std::size_t kDeepWordCount = 256;

std::size_t nesting_words(std::string_view raw) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 7 <= raw.size(); ++i) {
    const char c = raw[i];
    if (c != 'm' && c != 'M') continue;
    const auto is = [&](std::string_view word) {
      if (i + word.size() > raw.size()) return false;
      for (std::size_t k = 0; k < word.size(); ++k) {
        char x = raw[i + k];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (x != word[k]) return false;
      }
      return true;
    };
    if (is("multipart") || is("message")) ++n;
  }
  return n;
}

// The header block read as the common mail readers read it: continuation lines before the first
// field are dropped, and a line that is no header field (and not blank) starts the body, as if a
// blank line stood before it (also as the very first line: no header fields then). None when the
// block is well formed.
std::optional<std::string> with_header_separator(std::string_view raw) {
  std::size_t skip = 0;  // leading continuation lines
  std::size_t pos = 0;
  bool seen_field = false;
  while (pos < raw.size()) {
    const std::size_t eol = raw.find('\n', pos);
    const std::size_t end = eol == std::string_view::npos ? raw.size() : eol;
    std::string_view line = raw.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    bool field = !continuation && line.starts_with("From ");
    if (!continuation && !field) {
      for (char c : line) {
        if (c == ':') {
          field = true;
          break;
        }
        if (c < '\x21' || c > '\x7e') break;
      }
    }
    if (continuation && !seen_field) {
      skip = eol == std::string_view::npos ? raw.size() : eol + 1;
    } else if (!continuation && !field) {
      const bool crlf = line.size() < end - pos;
      std::string fixed;
      fixed.reserve(raw.size() + 2);
      fixed.append(raw.substr(skip, pos - skip));
      fixed.append(crlf ? "\r\n" : "\n");
      fixed.append(raw.substr(pos));
      return fixed;
    } else {
      seen_field = seen_field || field;
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  if (skip == 0) return std::nullopt;
  return std::string(raw.substr(skip));
}

// A base64 body decoded as the common mail readers do: line breaks removed, missing padding
// added; with characters outside the alphabet those are skipped; when nothing decodes, the
// encoded text itself.
// The base64 text decoded in one pass when, line breaks left out, it is made of whole groups of
// the standard alphabet with at most two "=" closing the last: the common form, which decodes
// the same by every reading. None for any other text.
std::optional<std::string> decode_whole_base64(std::string_view encoded) {
  static constexpr unsigned char kSkip = 64, kPad = 65, kBad = 255;
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    t.fill(kBad);
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    t['\r'] = t['\n'] = kSkip;
    t['='] = kPad;
    return t;
  }();
  std::string out(encoded.size() / 4 * 3 + 3, '\0');
  char* o = out.data();
  std::uint32_t acc = 0;
  int held = 0, pads = 0;
  for (const char ch : encoded) {
    const unsigned char v = table[static_cast<unsigned char>(ch)];
    if (v < 64) {
      if (pads) return std::nullopt;
      acc = (acc << 6) | v;
      if (++held == 4) {
        o[0] = static_cast<char>(acc >> 16);
        o[1] = static_cast<char>(acc >> 8);
        o[2] = static_cast<char>(acc);
        o += 3;
        held = 0;
        acc = 0;
      }
    } else if (v == kPad) {
      if (++pads > 2) return std::nullopt;
    } else if (v != kSkip) {
      return std::nullopt;
    }
  }
  if (held + pads != 0 && held + pads != 4) return std::nullopt;
  if (held == 2) *o++ = static_cast<char>(acc >> 4);
  if (held == 3) {
    *o++ = static_cast<char>(acc >> 10);
    *o++ = static_cast<char>(acc >> 2);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string decode_base64_body(std::string_view encoded_in) {
  if (std::optional<std::string> whole = decode_whole_base64(encoded_in)) return std::move(*whole);
  std::string encoded;
  encoded.reserve(encoded_in.size());
  for (char c : encoded_in)
    if (c != '\r' && c != '\n') encoded += c;
  const std::size_t unpadded = encoded.size();
  const std::size_t pad_err = unpadded % 4;
  std::string& padded = encoded;  // padded in place, cut back below when needed
  padded.append(pad_err ? 4 - pad_err : 0, '=');
  bool strict = true;
  {
    std::size_t data_end = padded.find('=');
    if (data_end == std::string::npos) data_end = padded.size();
    for (std::size_t i = 0; i < data_end && strict; ++i) {
      const char c = padded[i];
      strict = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    }
    for (std::size_t i = data_end; i < padded.size() && strict; ++i) strict = padded[i] == '=';
    strict = strict && padded.size() - data_end <= 2 && padded.size() % 4 == 0;
  }
  if (strict) {
    try {
      return crypto::base64::decode_lenient(padded);
    } catch (const crypto::base64::Base64Error&) {
    }
  }
  encoded.resize(unpadded);
  for (const std::string_view tail : {std::string_view(), std::string_view("=="), std::string_view("=")}) {
    try {
      return crypto::base64::decode_lenient(encoded + std::string(tail));
    } catch (const crypto::base64::Base64Error&) {
    }
  }
  return encoded;
}

// A memory stream over bytes the caller keeps alive and unchanged, read without a copy: the
// library's array borrows them and gives them back unfreed. Every object made from the stream
// (parser, message, parts) must be gone before it is; it is declared before them for that.
class BorrowedStream {
 public:
  explicit BorrowedStream(std::string_view bytes) {
    gmime::init();
    if (bytes.size() < G_MAXUINT / 2) {
      array_ = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes.data())), bytes.size());
      stream_.reset(g_mime_stream_mem_new_with_byte_array(array_));
      g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream_.get()), FALSE);
    } else {
      stream_.reset(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    }
  }
  BorrowedStream(const BorrowedStream&) = delete;
  BorrowedStream& operator=(const BorrowedStream&) = delete;
  ~BorrowedStream() {
    stream_.reset();
    if (!array_) return;
    (void)g_byte_array_steal(array_, nullptr);  // the bytes go back to their owner
    g_byte_array_unref(array_);
  }
  GMimeStream* get() const { return stream_.get(); }

 private:
  GByteArray* array_ = nullptr;
  gmime::GPtr<GMimeStream> stream_;
};

// A parser over `stream` reading a message (its header block, then its body).
gmime::GPtr<GMimeParser> parser_of(const BorrowedStream& stream) {
  gmime::GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return parser;
}

// The part's body still in its transfer encoding: a view of the parsed bytes where the library
// keeps the body as a window on them (the parse's own memory stream), else a copy in `storage`.
std::string_view encoded_view(GMimeDataWrapper* content, std::string& storage);

// The part's body still in its transfer encoding, copied.
std::string encoded_body(GMimeDataWrapper* content) {
  GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
  if (!stream) return {};
  gmime::GPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_stream_reset(stream);
  if (g_mime_stream_write_to_stream(stream, out.get()) < 0) return {};
  g_mime_stream_reset(stream);
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

std::string_view encoded_view(GMimeDataWrapper* content, std::string& storage) {
  GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
  if (!stream) return {};
  if (GMIME_IS_STREAM_MEM(stream)) {
    const GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    if (array) {
      const gint64 size = array->len;
      const gint64 start = stream->bound_start;
      const gint64 end = stream->bound_end < 0 ? size : stream->bound_end;
      if (start >= 0 && start <= end && end <= size)
        return {reinterpret_cast<const char*>(array->data) + start, static_cast<std::size_t>(end - start)};
    }
  }
  storage = encoded_body(content);
  return storage;
}

bool is_uuencode_name(const std::optional<std::string>& encoding) {
  if (!encoding) return false;
  const std::string name = gmime::lower_ascii(text::strip(*encoding));
  return name == "x-uuencode" || name == "uuencode" || name == "uue" || name == "x-uue";
}

// The part's body with its transfer encoding undone (base64 by decode_base64_body, uuencode by
// decode_uuencode, the others by the library).
std::string body_of(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  std::string storage;
  if (is_uuencode_name(gmime::first_header(GMIME_OBJECT(part), "Content-Transfer-Encoding"))) {
    const std::string_view encoded = encoded_view(content, storage);
    std::optional<std::string> decoded = decode_uuencode(encoded);
    return decoded ? std::move(*decoded) : std::string(encoded);
  }
  if (g_mime_data_wrapper_get_encoding(content) != GMIME_CONTENT_ENCODING_BASE64) return gmime::part_bytes(part);
  return decode_base64_body(encoded_view(content, storage));
}

// Python's bytes.splitlines: lines end at LF, CR or CRLF, which are dropped.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r' && s[i] != '\n') continue;
    out.push_back(s.substr(start, i - start));
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

// One uuencoded line as binascii.a2b_uu reads it; none for a character outside the alphabet or
// anything but padding after the data.
std::optional<std::string> uu_line(std::string_view line) {
  std::string out;
  if (line.empty()) return std::string(32, '\0');
  std::size_t n = static_cast<std::size_t>((static_cast<unsigned char>(line[0]) - 32) & 63);
  std::size_t i = 1;
  unsigned acc = 0;
  int bits = 0;
  while (n > 0) {
    unsigned v = 0;
    if (i < line.size()) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c == '\n' || c == '\r') {
        v = 0;
      } else {
        if (c < ' ' || c > ' ' + 64) return std::nullopt;
        v = (c - ' ') & 63u;
      }
    }
    ++i;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
      acc &= (1u << bits) - 1;
      --n;
    }
  }
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c != ' ' && c != ' ' + 64 && c != '\n' && c != '\r') return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_uuencode(std::string_view encoded) {
  const std::vector<std::string_view> lines = split_lines(encoded);
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    if (!lines[i].starts_with("begin ")) continue;
    std::string_view mode = lines[i].substr(6);
    mode = mode.substr(0, mode.find(' '));
    if (!mode.empty() && std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; })) break;
  }
  if (i == lines.size()) return std::nullopt;
  std::string out;
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) return std::nullopt;
    if (text::strip(line, U" \t\r\n\f") == "end") break;
    std::optional<std::string> decoded = uu_line(line);
    if (!decoded) {
      // What some broken encoders write: only the characters the length byte calls for count.
      const std::size_t keep = (((static_cast<unsigned char>(line[0]) - 32) & 63) * 4 + 5) / 3;
      decoded = uu_line(line.substr(0, keep));
      if (!decoded) return std::nullopt;
    }
    out += *decoded;
  }
  return out;
}

namespace {

std::optional<std::string> lower_param(const char* value) {
  if (!value) return std::nullopt;
  std::string v(value);
  for (char c : v)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // not a charset name
  return gmime::lower_ascii(v);
}

std::optional<std::string> disposition_of(GMimeObject* obj) {
  const std::optional<std::string> raw = gmime::first_header(obj, "Content-Disposition");
  if (!raw) return std::nullopt;
  return gmime::lower_ascii(text::strip(std::string_view(*raw).substr(0, raw->find(';'))));
}

std::optional<std::string> filename_of(GMimeObject* obj) {
  const char* name = nullptr;
  if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj))
    name = g_mime_content_disposition_get_parameter(d, "filename");
  if (!name)
    if (GMimeContentType* ct = g_mime_object_get_content_type(obj)) name = g_mime_content_type_get_parameter(ct, "name");
  if (!name) return std::nullopt;
  return std::string(text::strip(bytes_as_text(name)));
}

// The object as written out, with CRLF line breaks or LF ones.
std::string serialise(GMimeObject* obj, bool crlf) {
  gmime::GPtr<GMimeStream> out(g_mime_stream_mem_new());
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_UNIX);
  const gssize written = g_mime_object_write_to_stream(obj, options, out.get());
  g_mime_format_options_free(options);
  if (written < 0) return {};
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
  std::string lf;
  lf.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (crlf && bytes[i] == '\n') lf += '\r';
    lf += bytes[i];
  }
  return lf;
}

// A leaf's facts read from its header fields, without its body.
LeafPart described_leaf(GMimeObject* obj, std::string section, const std::string& type) {
  LeafPart leaf;
  leaf.section = std::move(section);
  leaf.content_type = type;
  if (GMimeContentType* ct = g_mime_object_get_content_type(obj))
    leaf.charset = lower_param(g_mime_content_type_get_parameter(ct, "charset"));
  leaf.disposition = disposition_of(obj);
  leaf.filename = filename_of(obj);
  // Named so by its own header: a digest's parts are messages by default, the digest's content.
  leaf.forwarded = type == "message/rfc822" && gmime::first_header(obj, "Content-Type");
  return leaf;
}

LeafPart leaf_of(GMimeObject* obj, std::string section, const std::string& type, bool too_deep, bool crlf) {
  LeafPart leaf = described_leaf(obj, std::move(section), type);
  leaf.too_deep = too_deep;
  if (too_deep) return leaf;
  if (GMIME_IS_PART(obj)) {
    try {
      leaf.body = body_of(GMIME_PART(obj));
    } catch (const std::exception&) {
      leaf.body = std::string();
    }
  } else if (GMIME_IS_MULTIPART(obj)) {
    const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(obj));
    leaf.body = prologue ? std::string(prologue) : std::string();
  } else if (GMIME_IS_MESSAGE_PART(obj)) {
    // The enclosed message alone, as the part's download gives it.
    GMimeMessage* enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    leaf.serialised = enclosed ? serialise(GMIME_OBJECT(enclosed), crlf) : std::string();
  }
  return leaf;
}

std::string child_section(const std::string& prefix, int n) {
  return prefix.empty() ? std::to_string(n) : prefix + "." + std::to_string(n);
}

// Where the walk puts the leaves; for the reading pane an attachment's content is only counted
// (it is downloaded on its own), so a large message is not held twice over.
struct LeafSink {
  std::vector<LeafPart>& leaves;
  bool count_attachments_only = false;
  bool crlf = false;  // the message's line breaks are CRLF
  void push_back(LeafPart leaf) {
    if (count_attachments_only && !leaf.too_deep && _is_attachment(leaf)) {
      leaf.dropped_size = leaf.body ? leaf.body->size() : leaf.serialised ? leaf.serialised->size() : 0;
      leaf.body.reset();
      leaf.serialised.reset();
    }
    leaves.push_back(std::move(leaf));
  }
};

void walk(GMimeObject* obj, const std::string& prefix, int depth, bool in_digest, LeafSink& out) {
  const std::string leaf_section = prefix.empty() ? "1" : prefix;
  if (!obj) {
    LeafPart empty;
    empty.section = leaf_section;
    empty.content_type = "text/plain";
    empty.body = std::string();
    out.push_back(std::move(empty));
    return;
  }
  if (GMIME_IS_MESSAGE(obj)) {  // an enclosed message: its body stands for it
    GMimeObject* body = g_mime_message_get_mime_part(GMIME_MESSAGE(obj));
    walk(body, prefix, depth, false, out);
    return;
  }
  const std::string type = gmime::content_type_of(obj, in_digest);
  if (GMIME_IS_MULTIPART(obj) && g_mime_multipart_get_count(GMIME_MULTIPART(obj)) > 0) {
    if (depth >= MAX_PART_DEPTH) {
      out.push_back(leaf_of(obj, leaf_section, type, true, out.crlf));
      return;
    }
    GMimeMultipart* multipart = GMIME_MULTIPART(obj);
    const bool digest = type == "multipart/digest";
    const int count = g_mime_multipart_get_count(multipart);
    for (int k = 0; k < count; ++k)
      walk(g_mime_multipart_get_part(multipart, k), child_section(prefix, k + 1), depth + 1, digest, out);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(obj) && type != "message/rfc822") {
    GMimeMessage* enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    if (enclosed) {
      if (depth >= MAX_PART_DEPTH) {
        out.push_back(leaf_of(obj, leaf_section, type, true, out.crlf));
        return;
      }
      walk(GMIME_OBJECT(enclosed), child_section(prefix, 1), depth + 1, false, out);
      return;
    }
  }
  out.push_back(leaf_of(obj, leaf_section, type, false, out.crlf));
}

// The root's header fields the records need, and the leaves.
struct ReadMessage {
  std::optional<std::string> from, to, cc, subject, date, message_id, in_reply_to, references;
  std::vector<LeafPart> leaves;
};

enum class Leaves { none, all, attachments_counted };

void read_fields(GMimeObject* root, ReadMessage& r);

void read_into(std::string_view raw_in, Leaves leaves, ReadMessage& r) {
  const bool with_leaves = leaves != Leaves::none;
  LeafSink sink{r.leaves, leaves == Leaves::attachments_counted, raw_in.find("\r\n") != std::string_view::npos};
  const std::optional<std::string> fixed = with_header_separator(raw_in);
  const std::string_view raw = fixed ? std::string_view(*fixed) : raw_in;
  const BorrowedStream stream(raw);
  if (!with_leaves && !raw.starts_with("From ")) {
    // Header fields alone: read as one part, which gives the same fields without building the
    // message's address lists.
    const gmime::GPtr<GMimeObject> part(g_mime_parser_construct_part(parser_of(stream).get(), nullptr));
    if (part) read_fields(part.get(), r);
    return;
  }
  gmime::GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser_of(stream).get(), nullptr));
  if (!message) {
    if (with_leaves) walk(nullptr, "", 0, false, sink);
    return;
  }
  read_fields(GMIME_OBJECT(message.get()), r);
  if (with_leaves) walk(g_mime_message_get_mime_part(message.get()), "", 0, false, sink);
}

void read_fields(GMimeObject* root, ReadMessage& r) {
  r.from = gmime::first_header(root, "From");
  r.to = gmime::first_header(root, "To");
  r.cc = gmime::first_header(root, "Cc");
  r.subject = gmime::first_header(root, "Subject");
  r.date = gmime::first_header(root, "Date");
  r.message_id = gmime::first_header(root, "Message-ID");
  r.in_reply_to = gmime::first_header(root, "In-Reply-To");
  r.references = gmime::first_header(root, "References");
}

// The fields of a plain header block read without the library (see read_plain_header_fields);
// false, with `r` untouched, for any other block.
bool read_plain_fields(std::string_view raw, ReadMessage& r) {
  static constexpr std::string_view kNames[] = {"from", "to", "cc", "subject", "date", "message-id", "in-reply-to", "references"};
  static constexpr std::optional<std::string> ReadMessage::*kFields[] = {
      &ReadMessage::from, &ReadMessage::to, &ReadMessage::cc, &ReadMessage::subject,
      &ReadMessage::date, &ReadMessage::message_id, &ReadMessage::in_reply_to, &ReadMessage::references};
  std::optional<std::string> values[std::size(kNames)];
  if (!core::mail::read_plain_header_fields(raw, kNames, values)) return false;
  ReadMessage out;
  for (std::size_t k = 0; k < std::size(kNames); ++k) out.*kFields[k] = std::move(values[k]);
  r = std::move(out);
  return true;
}

ReadMessage read_message(std::string_view raw, Leaves leaves) {
  ReadMessage r;
  if (nesting_words(raw) > kDeepWordCount)
    run_on_large_stack([&] { read_into(raw, leaves, r); });
  else
    read_into(raw, leaves, r);
  return r;
}

std::string latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) text::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string join_non_empty(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += '\n';
    out += p;
  }
  return std::string(text::strip(out));
}

std::string trimmed(const std::optional<std::string>& v) {
  return v ? std::string(text::strip(bytes_as_text(*v))) : std::string();
}

FetchedPart read_fetched_part(std::string_view entity_in, std::string_view body, const std::string& part_id) {
  const std::optional<std::string> fixed = with_header_separator(entity_in);
  const std::string_view entity = fixed ? std::string_view(*fixed) : entity_in;
  const BorrowedStream stream(entity);
  gmime::GPtr<GMimeObject> obj(g_mime_parser_construct_part(parser_of(stream).get(), nullptr));
  FetchedPart out;
  out.mime_type = obj ? gmime::content_type_of(obj.get(), false) : std::string("text/plain");
  if (obj) out.filename = decode_mime_header(filename_of(obj.get()));
  if (out.filename.empty()) out.filename = "allegato-" + part_id;
  if (!obj || !GMIME_IS_PART(obj.get())) {
    out.content = std::string(body);  // a container: its body as it stands
    return out;
  }
  GMimePart* part = GMIME_PART(obj.get());
  try {
    out.content = body_of(part);
  } catch (const std::exception&) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    std::string storage;
    out.content = content ? std::string(encoded_view(content, storage)) : std::string();
  }
  return out;
}

// A fetched base64 part, the large attachment's usual form, read from its header alone and its
// body decoded where it lies, without the copy of the whole entity; none for any other part.
std::optional<FetchedPart> read_base64_part(std::string_view mime_header, std::string_view body,
                                            const std::string& part_id) {
  std::string head;
  head.reserve(mime_header.size() + 2);
  head.append(mime_header).append("\r\n");
  if (nesting_words(head) > kDeepWordCount) return std::nullopt;
  // Only a header of fields alone: whatever else it held would belong to the content.
  if (with_header_separator(head)) return std::nullopt;
  std::size_t end = head.find("\n\r\n");
  if (end == std::string::npos) end = head.find("\n\n");
  if (end != std::string::npos && head.find_first_not_of("\r\n", end) != std::string::npos) return std::nullopt;
  const BorrowedStream stream(head);
  gmime::GPtr<GMimeObject> obj(g_mime_parser_construct_part(parser_of(stream).get(), nullptr));
  if (!obj || !GMIME_IS_PART(obj.get())) return std::nullopt;
  GMimePart* part = GMIME_PART(obj.get());
  if (is_uuencode_name(gmime::first_header(obj.get(), "Content-Transfer-Encoding")) ||
      g_mime_part_get_content_encoding(part) != GMIME_CONTENT_ENCODING_BASE64)
    return std::nullopt;
  FetchedPart out;
  out.mime_type = gmime::content_type_of(obj.get(), false);
  out.filename = decode_mime_header(filename_of(obj.get()));
  if (out.filename.empty()) out.filename = "allegato-" + part_id;
  out.content = decode_base64_body(body);
  return out;
}

}  // namespace

FetchedPart decode_fetched_part(std::string_view mime_header, std::string_view body, const std::string& part_id) {
  if (std::optional<FetchedPart> quick = read_base64_part(mime_header, body, part_id)) return std::move(*quick);
  // The server's header of a part ends with its blank line; one given without it gets it here.
  std::string entity;
  entity.reserve(mime_header.size() + 4 + body.size());
  entity.append(mime_header);
  if (!entity.ends_with("\n\n") && !entity.ends_with("\n\r\n") && entity != "\r\n" && entity != "\n") {
    if (!entity.empty() && !entity.ends_with('\n')) entity.append("\r\n");
    entity.append("\r\n");
  }
  entity.append(body);
  FetchedPart out;
  if (nesting_words(entity) > kDeepWordCount)
    run_on_large_stack([&] { out = read_fetched_part(entity, body, part_id); });
  else
    out = read_fetched_part(entity, body, part_id);
  return out;
}

std::vector<LeafPart> iter_parts_with_sections(std::string_view raw) {
  return read_message(raw, Leaves::all).leaves;
}

std::string decode_part_text(const LeafPart& part) {
  if (!part.body) return {};
  const std::string& bytes = *part.body;
  const std::string first = part.charset ? *part.charset : std::string("utf-8");
  if (auto t = text::charset::decode_strict(bytes, first)) return *t;
  if (auto t = text::charset::decode_strict(bytes, "utf-8")) return *t;
  return latin1(bytes);
}

bool _is_attachment(const LeafPart& part) {
  // A forwarded message is neither text nor picture of the mail, whatever its disposition.
  if (part.forwarded) return true;
  const std::string disposition = part.disposition.value_or("");
  if (disposition == "attachment") return true;
  return part.filename && !part.filename->empty() && disposition != "inline";
}

Bodies extract_bodies(const std::vector<LeafPart>& leaves) {
  std::vector<std::string> texts, htmls;
  for (const LeafPart& leaf : leaves) {
    if (leaf.too_deep || _is_attachment(leaf)) continue;
    if (leaf.content_type == "text/plain")
      texts.push_back(decode_part_text(leaf));
    else if (leaf.content_type == "text/html")
      htmls.push_back(decode_part_text(leaf));
  }
  return {join_non_empty(texts), join_non_empty(htmls)};
}

std::vector<MailAttachmentInfo> list_attachments(const std::vector<LeafPart>& leaves) {
  std::vector<MailAttachmentInfo> out;
  for (const LeafPart& leaf : leaves) {
    if (leaf.too_deep || !_is_attachment(leaf)) continue;
    const std::string* content = leaf.body ? &*leaf.body : leaf.serialised ? &*leaf.serialised : nullptr;
    const std::size_t size = leaf.dropped_size ? *leaf.dropped_size : content ? content->size() : 0;
    std::string filename = decode_mime_header(leaf.filename);
    if (filename.empty()) filename = "allegato-" + leaf.section;
    out.push_back(MailAttachmentInfo{.part_id = leaf.section,
                                     .filename = std::move(filename),
                                     .mime_type = leaf.content_type,
                                     .size = static_cast<std::int64_t>(size)});
  }
  return out;
}

namespace {

MailMessageSummary summary_of(const ReadMessage& r, std::string uid, std::string folder, bool is_read,
                              bool is_flagged, bool has_attachments, std::string snippet) {
  MailMessageSummary s;
  s.uid = std::move(uid);
  s.folder = std::move(folder);
  std::tie(s.from_name, s.from_email) = parse_address(r.from);
  s.to = parse_address_list(r.to);
  s.subject = decode_mime_header(r.subject);
  s.date = parse_date_iso(r.date);
  s.snippet = std::move(snippet);
  s.is_read = is_read;
  s.is_flagged = is_flagged;
  s.has_attachments = has_attachments;
  return s;
}

}  // namespace

MailMessageSummary summary_from_headers(std::string_view header_bytes, std::string uid, std::string folder,
                                        bool is_read, bool is_flagged, bool has_attachments, std::string snippet) {
  ReadMessage r;
  if (!read_plain_fields(header_bytes, r)) r = read_message(header_bytes, Leaves::none);
  return summary_of(r, std::move(uid), std::move(folder), is_read, is_flagged, has_attachments, std::move(snippet));
}

MailMessageSummary summary_from_headers_parsed(std::string_view header_bytes) {
  return summary_of(read_message(header_bytes, Leaves::none), "", "", false, false, false, {});
}

namespace {

MailMessageDetail detail_of(const ReadMessage& r, std::string uid, std::string folder) {
  MailMessageDetail d;
  MailMessageSummary& s = d.summary;
  s.uid = std::move(uid);
  s.folder = std::move(folder);
  std::tie(s.from_name, s.from_email) = parse_address(r.from);
  s.to = parse_address_list(r.to);
  s.subject = decode_mime_header(r.subject);
  s.date = parse_date_iso(r.date);
  Bodies bodies = extract_bodies(r.leaves);
  d.attachments = list_attachments(r.leaves);
  s.snippet = make_snippet(bodies.text, bodies.html);
  s.has_attachments = !d.attachments.empty();
  d.body_text = std::move(bodies.text);
  d.body_html = std::move(bodies.html);
  d.cc = parse_address_list(r.cc);
  d.message_id = trimmed(r.message_id);
  d.in_reply_to = trimmed(r.in_reply_to);
  d.references = trimmed(r.references);
  return d;
}

}  // namespace

MailMessageDetail parse_message(std::string_view raw, std::string uid, std::string folder) {
  return detail_of(read_message(raw, Leaves::attachments_counted), std::move(uid), std::move(folder));
}

LeafPart leaf_from_mime_header(std::string_view mime_header, std::string section, bool in_digest) {
  std::string head(mime_header);
  if (!head.ends_with("\n\n") && !head.ends_with("\n\r\n")) {
    if (!head.empty() && !head.ends_with('\n')) head.append("\r\n");
    head.append("\r\n");
  }
  LeafPart leaf;
  const auto read = [&] {
    const std::optional<std::string> fixed = with_header_separator(head);
    const BorrowedStream stream(fixed ? std::string_view(*fixed) : std::string_view(head));
    gmime::GPtr<GMimeObject> obj(g_mime_parser_construct_part(parser_of(stream).get(), nullptr));
    if (obj) leaf = described_leaf(obj.get(), section, gmime::content_type_of(obj.get(), in_digest));
  };
  if (nesting_words(head) > kDeepWordCount)
    run_on_large_stack(read);
  else
    read();
  if (leaf.content_type.empty()) {
    leaf.section = std::move(section);
    leaf.content_type = in_digest ? "message/rfc822" : "text/plain";
  }
  return leaf;
}

MailMessageDetail detail_from_leaves(std::string_view header_block, std::vector<LeafPart> leaves, std::string uid,
                                     std::string folder) {
  ReadMessage r;
  if (!read_plain_fields(header_block, r)) r = read_message(header_block, Leaves::none);
  r.leaves = std::move(leaves);
  return detail_of(r, std::move(uid), std::move(folder));
}

}  // namespace vokmar::core::mail_client
