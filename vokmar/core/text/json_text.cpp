#include "vokmar/core/text/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::text::json {

namespace {

namespace bj = boost::json;

constexpr char kHex[] = "0123456789abcdef";

// What a byte of a string turns into: copied, a control escape \u00XX, the start of a
// multi-byte sequence, or (any other value) a backslash followed by that letter.
constexpr std::uint8_t kCopy = 0;
constexpr std::uint8_t kControl = 1;
constexpr std::uint8_t kMultiByte = 2;

using ByteTable = std::array<std::uint8_t, 256>;

constexpr ByteTable make_table(bool ensure_ascii, bool escape_html) {
  ByteTable t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kMultiByte;
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['"'] = '"';
  t['\\'] = '\\';
  if (ensure_ascii) t[0x7F] = kControl;
  if (escape_html) t['<'] = t['>'] = t['&'] = kControl;
  return t;
}

constexpr ByteTable kTables[4] = {make_table(false, false), make_table(false, true), make_table(true, false),
                                  make_table(true, true)};

// True when none of the eight bytes at `p` is a control character, DEL or beyond ASCII, '"',
// '\\', '<', '>' or '&': bytes that every table copies as they are. (A word with such a byte may
// still hold only copied bytes; it is then looked at byte by byte.)
inline bool plain_word(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
  const std::uint64_t from_del = (x | (x + ones)) & highs;
  return !(below_space | from_del | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\')) |
           has_zero(x ^ (ones * '<')) | has_zero(x ^ (ones * '>')) | has_zero(x ^ (ones * '&')));
}

void append_u_escape(std::string& out, char32_t unit) {
  char buf[6] = {'\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                 kHex[unit & 15]};
  out.append(buf, sizeof buf);
}

// A rough size of the text, so that the output buffer rarely grows. A long array is judged by
// its first items: walking every node twice would cost as much as writing them. Since a few
// large first items could make the guess far too big, at most kMaxReserve is reserved ahead;
// a longer text grows the buffer as it goes.
constexpr std::size_t kSampledItems = 16;
constexpr std::size_t kMaxReserve = std::size_t{64} << 20;

std::size_t estimate(const bj::value& v, int depth) {
  switch (v.kind()) {
    case bj::kind::string: return v.get_string().size() + 2;
    case bj::kind::array: {
      const bj::array& a = v.get_array();
      if (depth >= kMaxDepth || a.empty()) return 2;
      const std::size_t sampled = std::min(a.size(), kSampledItems);
      std::size_t n = 0;
      for (std::size_t i = 0; i < sampled; ++i) n += estimate(a[i], depth + 1) + 2;
      return 2 + n + n / sampled * (a.size() - sampled);
    }
    case bj::kind::object: {
      std::size_t n = 2;
      if (depth >= kMaxDepth) return n;
      for (const auto& m : v.get_object()) n += m.key().size() + 6 + estimate(m.value(), depth + 1);
      return n;
    }
    case bj::kind::double_: return 20;
    case bj::kind::int64:
    case bj::kind::uint64: return 12;
    default: return 5;
  }
}

class Writer {
 public:
  Writer(std::string& out, const Options& o)
      : out_(out),
        table_(kTables[(o.ensure_ascii ? 2 : 0) + (o.escape_html ? 1 : 0)]),
        ensure_ascii_(o.ensure_ascii),
        allow_nan_(o.allow_nan),
        item_sep_(o.separators == Separators::compact ? std::string_view(",") : std::string_view(", ")),
        key_sep_(o.separators == Separators::compact ? std::string_view(":") : std::string_view(": ")) {}

  void value(const bj::value& v, int depth) {
    switch (v.kind()) {
      case bj::kind::null: out_.append("null", 4); return;
      case bj::kind::bool_:
        if (v.get_bool()) {
          out_.append("true", 4);
        } else {
          out_.append("false", 5);
        }
        return;
      case bj::kind::int64: integer(v.get_int64()); return;
      case bj::kind::uint64: integer(v.get_uint64()); return;
      case bj::kind::double_: number(v.get_double()); return;
      case bj::kind::string: string(v.get_string()); return;
      case bj::kind::array: array(v.get_array(), depth + 1); return;
      case bj::kind::object: object(v.get_object(), depth + 1); return;
    }
  }

 private:
  template <typename Int>
  void integer(Int i) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
  }

  void number(double d) {
    if (std::isfinite(d)) {
      out_ += text::py_float_repr(d);
      return;
    }
    if (!allow_nan_)
      throw ValueError("Out of range float values are not JSON compliant: " + text::py_float_repr(d));
    if (std::isnan(d)) {
      out_.append("NaN", 3);
    } else if (d > 0) {
      out_.append("Infinity", 8);
    } else {
      out_.append("-Infinity", 9);
    }
  }

  static void check_depth(int depth) {
    if (depth > kMaxDepth)
      throw ValueError("JSON value nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  void array(const bj::array& a, int depth) {
    check_depth(depth);
    out_ += '[';
    bool first = true;
    for (const auto& item : a) {
      if (!first) out_.append(item_sep_);
      first = false;
      value(item, depth);
    }
    out_ += ']';
  }

  void object(const bj::object& o, int depth) {
    check_depth(depth);
    out_ += '{';
    bool first = true;
    for (const auto& m : o) {
      if (!first) out_.append(item_sep_);
      first = false;
      string(m.key());
      out_.append(key_sep_);
      value(m.value(), depth);
    }
    out_ += '}';
  }

 public:
  // Copies runs of bytes that need no escape in one append each.
  void string(std::string_view s) {
    out_ += '"';
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < n) {
      // Eight bytes at a time while none of them can need an escape under any options.
      while (n - i >= 8 && plain_word(p + i)) i += 8;
      if (i == n) break;
      const auto c = static_cast<unsigned char>(p[i]);
      const std::uint8_t k = table_[c];
      if (k == kCopy) {
        ++i;
        continue;
      }
      if (k == kMultiByte) {
        text::Decoded d = text::decode_at(s, i);
        if (d.valid && !ensure_ascii_) {
          i += d.length;
          continue;
        }
        out_.append(p + run, i - run);
        char32_t cp = d.valid ? d.cp : U'\uFFFD';
        if (!ensure_ascii_) {
          out_.append("\xEF\xBF\xBD", 3);
        } else if (cp >= 0x10000) {
          cp -= 0x10000;
          append_u_escape(out_, 0xD800 + (cp >> 10));
          append_u_escape(out_, 0xDC00 + (cp & 0x3FF));
        } else {
          append_u_escape(out_, cp);
        }
        i += d.length;
        run = i;
        continue;
      }
      out_.append(p + run, i - run);
      if (k == kControl) {
        append_u_escape(out_, c);
      } else {
        const char esc[2] = {'\\', static_cast<char>(k)};
        out_.append(esc, 2);
      }
      ++i;
      run = i;
    }
    out_.append(p + run, n - run);
    out_ += '"';
  }

 private:
  std::string& out_;
  const ByteTable& table_;
  bool ensure_ascii_;
  bool allow_nan_;
  std::string_view item_sep_;
  std::string_view key_sep_;
};

}  // namespace

void append(std::string& out, const bj::value& value, const Options& options) {
  out.reserve(out.size() + std::min(estimate(value, 0), kMaxReserve));
  Writer(out, options).value(value, 0);
}

void append_string(std::string& out, std::string_view text, const Options& options) {
  Writer(out, options).string(text);
}

std::string dumps(const bj::value& value, const Options& options) {
  std::string out;
  append(out, value, options);
  return out;
}

std::string dumps_compact_utf8(const bj::value& value) {
  return dumps(value, {.ensure_ascii = false, .separators = Separators::compact, .allow_nan = false});
}

std::string dumps_python_default(const bj::value& value) { return dumps(value, {}); }

std::string dumps_spaced_utf8(const bj::value& value) {
  return dumps(value, {.ensure_ascii = false, .separators = Separators::spaced, .allow_nan = false});
}

}  // namespace vokmar::core::text::json
