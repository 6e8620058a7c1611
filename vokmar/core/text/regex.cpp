// Runs Python-syntax regular expressions on PCRE2. The constructor translates the pattern,
// compiles it and keeps the code, limits and group names in Impl; run_raw does the matching for
// every search method and leaves the offsets in a buffer that belongs to the thread. run turns one
// result into a Match, while scan walks all matches in turn and carries for_each, find_all, sub
// and split. Matches hold views into the subject, so the subject text must outlive them. The code
// unit width must be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "vokmar/core/text/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <map>

#include "vokmar/core/text/text.h"

namespace vokmar::core::text::regex {
namespace {

// Python's white space (str.isspace()), as the body of a PCRE2 character class.
constexpr std::string_view kSpaceClassBody =
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}";

using NameTable = std::map<std::string, std::size_t, std::less<>>;

// Plain ranges keep the test independent of the locale and defined for negative char values.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies `\uXXXX` / `\UXXXXXXXX` as PCRE2 `\x{...}`; returns the bytes consumed after the
// backslash, or 0 when the escape is not one of those.
std::size_t translate_unicode_escape(std::string_view p, std::size_t i, std::string& out) {
  const char kind = p[i];
  const std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
  if (digits == 0) return 0;
  for (std::size_t k = 1; k <= digits; ++k)
    if (i + k >= p.size() || !is_hex(p[i + k]))
      throw RegexError("incomplete escape \\" + std::string(1, kind));
  out += "\\x{";
  out.append(p.substr(i + 1, digits));
  out += '}';
  return digits + 1;
}

}  // namespace

// Walks the pattern from left to right and rewrites only what PCRE2 reads differently; everything
// else is copied for PCRE2 to judge, including a lone backslash at the end.
std::string translate_python_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 's') {
        out += '[';
        out += kSpaceClassBody;
        out += ']';
      } else if (e == 'S') {
        out += "[^";
        out += kSpaceClassBody;
        out += ']';
      } else if (e == 'Z') {
        // Python's \Z matches only at the very end, while PCRE2's \Z also matches before a final
        // newline; \z is the strict one.
        out += "\\z";
      } else if (std::size_t used = translate_unicode_escape(p, i + 1, out); used > 0) {
        i += 1 + used;
        continue;
      } else {
        // The pair is copied as a unit, so an escaped bracket opens no class and the s after an
        // escaped backslash is not taken for \s.
        out += c;
        out += e;
      }
      i += 2;
      continue;
    }
    if (c == '[') {
      // A character class: Python allows `]` first (literal); `\s`/`\S` expand inside it.
      std::size_t j = i + 1;
      bool negated = false;
      if (j < p.size() && p[j] == '^') {
        negated = true;
        ++j;
      }
      std::string body;
      // \S is the complement of a set and cannot be spelled out inside a positive class body, so
      // it is only noted here and the class is rebuilt around it after the closing bracket.
      bool non_space = false;
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        const char d = p[j];
        // A bracket in first position does not close the class: []a] becomes [\]a], and [] alone
        // runs to the end and is refused.
        if (d == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        if (d == '\\' && j + 1 < p.size()) {
          const char e = p[j + 1];
          if (e == 's') {
            body += kSpaceClassBody;
          } else if (e == 'S') {
            non_space = true;
          } else if (std::size_t used = translate_unicode_escape(p, j + 1, body); used > 0) {
            j += 1 + used;
            continue;
          } else {
            body += d;
            body += e;
          }
          j += 2;
          continue;
        }
        if (d == ']')
          body += "\\]";  // a leading `]` is literal in Python
        else if (d == '[')
          body += "\\[";  // no POSIX classes in Python
        else
          body += d;
        ++j;
      }
      if (!closed) throw RegexError("unterminated character set");
      if (!non_space) {
        out += negated ? "[^" : "[";
        out += body;
        out += ']';
      } else if (!negated) {
        // Either a non-space character or one of the other members: [\Sx] becomes (?:[^...]|[x]),
        // where the dots stand for the space set. The body is empty when the class held nothing
        // but \S.
        out += "(?:[^";
        out += kSpaceClassBody;
        out += ']';
        if (!body.empty()) out += "|[" + body + "]";
        out += ')';
      } else {
        // Neither a non-space character nor one of the others: a space that is not in the rest.
        out += "(?:";
        // For example [^\S\n] becomes (?:(?![\n])[...]), a white space character other than a
        // newline.
        if (!body.empty()) out += "(?![" + body + "])";
        out += '[';
        out += kSpaceClassBody;
        out += "])";
      }
      i = j;
      continue;
    }
    // Python reads {,3} as {0,3}, so the zero is written out. At least one digit and the closing
    // brace are required; {,} is copied as it stands.
    if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
      std::size_t j = i + 2;
      while (j < p.size() && is_digit(p[j])) ++j;
      if (j > i + 2 && j < p.size() && p[j] == '}') {
        out += "{0,";
        out.append(p.substr(i + 2, j - i - 2));
        out += '}';
        i = j + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string escape(std::string_view text) {
  // Space, tab, newline and # are included so that escaped text also stays literal in verbose
  // mode. Bytes of multi-byte characters are not in the list and pass through unchanged.
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// --- Match ---------------------------------------------------------------------------------

std::string_view Match::group(std::size_t index) const {
  if (index >= spans_.size()) throw std::out_of_range("no such group");
  const auto [s, e] = spans_[index];
  // A group that took no part in the match gives an empty view, just like one that matched the
  // empty string; matched() tells the two apart.
  if (s == npos) return {};
  return subject_.substr(s, e - s);
}

std::string_view Match::group(std::string_view name) const {
  const auto* names = static_cast<const NameTable*>(names_.get());
  // There is no table when the pattern has no named groups.
  if (names == nullptr) throw std::out_of_range("no such group");
  auto it = names->find(name);
  if (it == names->end()) throw std::out_of_range("no such group");
  return group(it->second);
}

// Returns false for an index out of range, where group, start and end throw. For a group that did
// not take part, start and end return npos.
bool Match::matched(std::size_t index) const { return index < spans_.size() && spans_[index].first != npos; }
std::size_t Match::start(std::size_t index) const {
  if (index >= spans_.size()) throw std::out_of_range("no such group");
  return spans_[index].first;
}
std::size_t Match::end(std::size_t index) const {
  if (index >= spans_.size()) throw std::out_of_range("no such group");
  return spans_[index].second;
}

// --- Regex ---------------------------------------------------------------------------------

namespace {

// JIT-compiled matching runs on a per-thread stack that grows up to 8 MiB.
pcre2_jit_stack* thread_jit_stack(void*) {
  // The holder is thread-local, so the stack is created at a thread's first call and freed when
  // the thread ends. PCRE2 calls this function at match time, which gives each thread its own
  // stack even when a Regex is shared.
  struct Holder {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr);
    ~Holder() { pcre2_jit_stack_free(stack); }
  };
  thread_local Holder holder;
  return holder.stack;
}

// Match data is reused per thread: the offsets are copied out before a match returns, so a
// nested match made while handling a result cannot disturb it.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  struct Holder {
    pcre2_match_data* data = nullptr;
    std::uint32_t pairs = 0;
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  // The buffer only grows: a first request for 3 pairs allocates 16, a later one for 20 replaces
  // it, and smaller ones reuse it. Growing frees the old block, so an offset pointer from an
  // earlier match must not be used after another match has run on the thread.
  if (holder.pairs < pairs) {
    pcre2_match_data_free(holder.data);
    holder.pairs = std::max<std::uint32_t>(pairs, 16);
    holder.data = pcre2_match_data_create(holder.pairs, nullptr);
    if (holder.data == nullptr) {
      // The old block is gone, so the size goes back to zero and the next call tries to allocate
      // again instead of returning null.
      holder.pairs = 0;
      throw std::bad_alloc();
    }
  }
  return holder.data;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::size_t groups = 0;
  // Shared with every Match made from this pattern, so lookup by name still works after the Regex
  // is gone.
  std::shared_ptr<const NameTable> names;

  // Both free functions accept null, so this also cleans up when the constructor throws halfway.
  ~Impl() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view python_pattern, std::uint32_t flags, Limits limits)
    : impl_(std::make_unique<Impl>()), source_(python_pattern) {
  // Done before any PCRE2 object exists, so a RegexError from the translation leaves nothing to
  // release.
  const std::string translated = translate_python_pattern(python_pattern);
  // UCP gives \w, \d and \b their Unicode meaning, as for Python str patterns. MATCH_INVALID_UTF
  // lets a subject with broken bytes be searched instead of failing with an error.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kVerbose) options |= PCRE2_EXTENDED;

  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  // Only \n ends a line for the dot, ^ and $, as in Python, whatever default the library was built
  // with.
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                              &error, &offset, cc);
  // Freed before the result is looked at, so both the error path and the normal path release it.
  pcre2_compile_context_free(cc);
  if (impl_->code == nullptr)
    throw RegexError("cannot compile pattern " + text::py_repr(source_) + ": " + pcre2_message(error));
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure

  impl_->context = pcre2_match_context_create(nullptr);
  // The depth and heap limits bind only the interpreter; JIT code is held by the match limit and
  // by the maximum size of its stack.
  pcre2_set_match_limit(impl_->context, limits.match_limit);
  pcre2_set_depth_limit(impl_->context, limits.depth_limit);
  pcre2_set_heap_limit(impl_->context, limits.heap_limit_kib);
  pcre2_jit_stack_assign(impl_->context, thread_jit_stack, nullptr);

  std::uint32_t capture_count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  // Counts the capture groups without group 0, hence the + 1 wherever offset pairs are sized.
  impl_->groups = capture_count;

  std::uint32_t name_count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &name_count);
  if (name_count > 0) {
    std::uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
    auto names = std::make_shared<NameTable>();
    for (std::uint32_t k = 0; k < name_count; ++k) {
      const PCRE2_SPTR entry = table + k * entry_size;
      // Each entry starts with the group number in two bytes, high byte first, followed by the
      // zero-terminated name: bytes 1 and 2 mean group 258.
      const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
      names->emplace(reinterpret_cast<const char*>(entry + 2), number);
    }
    impl_->names = std::move(names);
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::group_count() const { return impl_->groups; }

// Returns 0 for no match, otherwise one more than the highest group that was set. The pointer in
// ovector is assigned only on a match and leads into the thread's buffer, so it holds until the
// next match on this thread.
int Regex::run_raw(std::string_view subject, std::size_t pos, std::uint32_t options,
                   const std::size_t*& ovector) const {
  pcre2_match_data* data = thread_match_data(static_cast<std::uint32_t>(impl_->groups + 1));
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos,
                             options, data, impl_->context);
  // 0 is free to mean no match: pcre2_match itself returns it only when the offset vector is too
  // small, and this one has room for every group.
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  // Running out of a limit gets its own error type, so a caller can tell a costly search from a
  // failed one.
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY)
    throw RegexLimitError("regular expression gave up: " + pcre2_message(rc));
  if (rc < 0) throw RegexError("matching failed: " + pcre2_message(rc));
  ovector = pcre2_get_ovector_pointer(data);
  return rc;
}

std::optional<Match> Regex::run(std::string_view subject, std::size_t pos, std::uint32_t options) const {
  // A position equal to the size is allowed, since an empty match can sit at the very end.
  if (pos > subject.size()) return std::nullopt;
  const std::size_t* ovector = nullptr;
  const int rc = run_raw(subject, pos, options, ovector);
  if (rc == 0) return std::nullopt;
  return make_match(subject, ovector, rc);
}

Match Regex::make_match(std::string_view subject, const std::size_t* ovector, int pairs) const {
  Match m;
  m.subject_ = subject;
  m.names_ = impl_->names;
  m.spans_.resize(impl_->groups + 1, {Match::npos, Match::npos});
  const std::size_t set = static_cast<std::size_t>(pairs);
  // rc covers the groups only up to the last one set; the rest keep npos from the resize. With
  // (a)|(b), subject "a" gives rc 2 and leaves group 2 untouched, while "b" gives rc 3 with group
  // 1 marked unset.
  for (std::size_t g = 0; g < set && g <= impl_->groups; ++g) {
    if (ovector[2 * g] == PCRE2_UNSET) continue;
    m.spans_[g] = {ovector[2 * g], ovector[2 * g + 1]};
  }
  return m;
}

// The whole subject is passed with a start offset, so positions count from its beginning and a
// lookbehind can see the text before pos.
std::optional<Match> Regex::search(std::string_view subject, std::size_t pos) const {
  return run(subject, pos, 0);
}
// Over invalid UTF-8 the matcher treats each bad sequence as a barrier and may anchor a match at
// the start of the valid stretch after it: such a match does not begin (or end) where asked.
std::optional<Match> Regex::match(std::string_view subject, std::size_t pos) const {
  std::optional<Match> m = run(subject, pos, PCRE2_ANCHORED);
  if (m && m->start() != pos) return std::nullopt;
  return m;
}
std::optional<Match> Regex::fullmatch(std::string_view subject, std::size_t pos) const {
  // The end condition goes to the matcher so that it can backtrack: a|ab matches all of "ab",
  // although the first alternative alone would stop after the a.
  std::optional<Match> m = run(subject, pos, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  if (m && (m->start() != pos || m->end() != subject.size())) return std::nullopt;
  return m;
}

// Visits the matches from left to right until visit returns false. For x* on "ax" it reports the
// empty match at 0, finds nothing longer there and steps to 1, reports 1 to 2, and ends with the
// empty match at 2.
template <typename Visit>
void Regex::scan(std::string_view subject, Visit&& visit) const {
  std::size_t start = 0;
  std::uint32_t options = 0;
  while (start <= subject.size()) {
    const std::size_t* ovector = nullptr;
    const int rc = run_raw(subject, start, options, ovector);
    if (rc == 0) {
      // With no options set this was a plain search, so nothing is left. Otherwise it only showed
      // that no non-empty match starts here, and the search goes on unless the end is reached. The
      // step is a whole character, so the next start does not fall inside a UTF-8 sequence.
      if (options == 0 || start >= subject.size()) break;
      // No non-empty match where the last empty one was: move on by one character.
      start += text::decode_at(subject, start).length;
      options = 0;
      continue;
    }
    // Copied before visit runs, because a visitor may start another match on this thread and
    // overwrite or free the vector.
    const std::size_t s = ovector[0], e = ovector[1];
    if (!visit(ovector, rc)) return;
    // After an empty match, the next one may start at the same place only if it is not empty.
    options = (e == s) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    start = e;
  }
}

void Regex::for_each(std::string_view subject, const std::function<bool(const Match&)>& visit) const {
  scan(subject, [&](const std::size_t* ovector, int rc) {
    return visit(make_match(subject, ovector, rc));
  });
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> all;
  for_each(subject, [&](const Match& m) {
    // The copy holds offsets and a view of the subject, not the text itself.
    all.push_back(m);
    return true;
  });
  return all;
}

std::string Regex::sub(std::string_view subject, const std::function<std::string(const Match&)>& replace,
                       std::size_t count) const {
  std::string out;
  out.reserve(subject.size());
  std::size_t last = 0, n = 0;
  for_each(subject, [&](const Match& m) {
    // The text between the previous match and this one is copied unchanged; between adjacent
    // matches it is empty.
    out.append(subject.substr(last, m.start() - last));
    out += replace(m);
    last = m.end();
    // A count of 0 means no limit. With count 1 the first match raises n to 1, 1 < 1 is false, and
    // the walk stops; the rest of the subject is appended below.
    return count == 0 || ++n < count;
  });
  out.append(subject.substr(last));
  return out;
}

namespace {

// One piece of a parsed replacement template: literal text, or a group reference.
struct TemplatePiece {
  std::string literal;
  // npos marks a literal piece; any other value is a group number, and literal is then empty.
  std::size_t group = Match::npos;
};

std::vector<TemplatePiece> parse_template(std::string_view t, std::size_t groups, const NameTable* names) {
  std::vector<TemplatePiece> pieces;
  std::string literal;
  // Collected characters become a piece only when a group reference or the end follows, so
  // neighbouring literals end up in one piece. The clear gives the moved-from string a known state
  // again.
  auto flush = [&] {
    if (!literal.empty()) pieces.push_back({std::move(literal), Match::npos});
    literal.clear();
  };
  auto add_group = [&](std::size_t g) {
    // Checked while parsing, so a bad reference fails even when nothing matches, and looking the
    // group up later cannot go out of range.
    if (g > groups) throw RegexError("invalid group reference " + std::to_string(g));
    flush();
    pieces.push_back({{}, g});
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\' || i + 1 >= t.size()) {
      if (t[i] == '\\') throw RegexError("bad escape (end of pattern)");
      literal += t[i];
      continue;
    }
    const char e = t[++i];
    if (e == 'g') {
      const std::size_t close = t.find('>', i);
      if (i + 1 >= t.size() || t[i + 1] != '<' || close == std::string_view::npos)
        throw RegexError("missing group name");
      const std::string_view name = t.substr(i + 2, close - i - 2);
      // An all-digit name is a group number, and 0 means the whole match; a bare \0 is an octal
      // escape instead.
      bool numeric = !name.empty();
      for (char c : name) numeric = numeric && is_digit(c);
      if (numeric) {
        add_group(std::stoul(std::string(name)));
      } else {
        const auto it = names ? names->find(name) : NameTable::const_iterator{};
        if (!names || it == names->end()) throw RegexError("unknown group name " + std::string(name));
        add_group(it->second);
      }
      i = close;
    } else if (e == '0') {
      // Octal escape of up to three digits.
      unsigned value = 0;
      // The leading zero counts as one of the three digits: \012 is a newline, and in \0123 the 3
      // stays literal. k stops after the last digit, and i goes one back because the loop advances
      // it.
      std::size_t k = i;
      while (k < t.size() && k < i + 3 && t[k] >= '0' && t[k] <= '7') value = value * 8 + (t[k++] - '0');
      text::append_utf8(literal, static_cast<char32_t>(value));
      i = k - 1;
    } else if (is_digit(e)) {
      std::size_t g = static_cast<std::size_t>(e - '0');
      // A second digit always belongs to the number, so \12 means group 12 and is refused when the
      // pattern has only one group.
      if (i + 1 < t.size() && is_digit(t[i + 1])) {
        g = g * 10 + static_cast<std::size_t>(t[i + 1] - '0');
        ++i;
      }
      add_group(g);
    } else {
      switch (e) {
        case 'n': literal += '\n'; break;
        case 't': literal += '\t'; break;
        case 'r': literal += '\r'; break;
        case 'f': literal += '\f'; break;
        case 'v': literal += '\v'; break;
        case 'a': literal += '\a'; break;
        case 'b': literal += '\b'; break;
        case '\\': literal += '\\'; break;
        default:
          // Unknown letters are refused, while a backslash before other characters stays in the
          // text: \. gives both characters.
          if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z'))
            throw RegexError(std::string("bad escape \\") + e);
          literal += '\\';
          literal += e;
      }
    }
  }
  flush();
  return pieces;
}

}  // namespace

std::string Regex::sub(std::string_view subject, std::string_view replacement_template,
                       std::size_t count) const {
  const auto pieces = parse_template(replacement_template, impl_->groups, impl_->names.get());
  // Neighbouring literals are merged, so a template without references has at most one piece. That
  // case uses scan directly and builds no Match objects.
  if (pieces.size() <= 1 && (pieces.empty() || pieces.front().group == Match::npos)) {
    // A replacement without group references: the matched spans are all that is needed.
    const std::string_view literal = pieces.empty() ? std::string_view() : std::string_view(pieces.front().literal);
    std::string out;
    out.reserve(subject.size());
    std::size_t last = 0, n = 0;
    scan(subject, [&](const std::size_t* ovector, int) {
      out.append(subject.substr(last, ovector[0] - last));
      out.append(literal);
      last = ovector[1];
      return count == 0 || ++n < count;
    });
    out.append(subject.substr(last));
    return out;
  }
  return sub(
      subject,
      [&](const Match& m) {
        std::string out;
        // A group that did not take part in the match adds nothing.
        for (const auto& piece : pieces) {
          if (piece.group == Match::npos)
            out += piece.literal;
          else
            out.append(m.group(piece.group));
        }
        return out;
      },
      count);
}

std::vector<std::string> Regex::split(std::string_view subject, std::size_t maxsplit) const {
  std::vector<std::string> pieces;
  std::size_t last = 0, n = 0;
  for_each(subject, [&](const Match& m) {
    // Splitting "a,b" at (,) gives "a", "," and "b": the captured groups follow the piece before
    // their match. A group that did not take part adds an empty string, so each match contributes
    // one piece plus one for each group.
    pieces.emplace_back(subject.substr(last, m.start() - last));
    for (std::size_t g = 1; g <= m.group_count(); ++g) pieces.emplace_back(m.group(g));
    last = m.end();
    return maxsplit == 0 || ++n < maxsplit;
  });
  // The rest is added even when it is empty, so a subject without a match comes back as a single
  // piece.
  pieces.emplace_back(subject.substr(last));
  return pieces;
}

}  // namespace vokmar::core::text::regex
