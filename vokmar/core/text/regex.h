#pragma once
// Regular expressions with Python `re` semantics on UTF-8 text, on PCRE2 (UTF + UCP, JIT).
//
// Patterns are written as Python writes them; the few places where PCRE2 reads a pattern
// differently are rewritten at compile time:
//   - `\s` / `\S` mean Python's 29 white-space code points (also inside character classes);
//   - `\Z` is Python's end of text (PCRE2's `\z`);
//   - `{,n}` is `{0,n}`;
//   - `\uXXXX` and `\UXXXXXXXX` are code points.
// `\w`, `\d` and `\b` are Unicode-aware, `.` stops only at "\n", `$` also matches before a final
// "\n", exactly as Python's. Subjects may hold invalid UTF-8 (it never matches a letter).
//
// Compile each pattern once (a function-local static) and share it: matching is thread-safe.
// Every match runs under match, depth and heap limits; reaching one throws RegexLimitError, so
// no input can make a match run away. Callers decide what a limit means for them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::text::regex {

// Python's re flags.
enum Flags : std::uint32_t {
  kNone = 0,
  kIgnoreCase = 1u << 0,  // re.IGNORECASE
  kDotAll = 1u << 1,      // re.DOTALL
  kMultiline = 1u << 2,   // re.MULTILINE
  kVerbose = 1u << 3,     // re.VERBOSE
};

// A pattern that does not compile (a programming error: patterns are constants).
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A match gave up at one of its limits.
class RegexLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Limits {
  std::uint32_t match_limit = 10'000'000;
  std::uint32_t depth_limit = 100'000;
  std::uint32_t heap_limit_kib = 64 * 1024;
};

// One match: byte offsets into the subject it was made on (the subject must outlive it).
class Match {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Group 0 is the whole match. An unset group has start() == npos and an empty text.
  std::string_view group(std::size_t index = 0) const;
  std::string_view group(std::string_view name) const;
  bool matched(std::size_t index) const;
  std::size_t start(std::size_t index = 0) const;
  std::size_t end(std::size_t index = 0) const;
  std::size_t group_count() const { return spans_.size() - 1; }  // like Python's m.re.groups
  std::string_view subject() const { return subject_; }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::shared_ptr<const void> names_;  // name table of the pattern
};

class Regex {
 public:
  explicit Regex(std::string_view python_pattern, std::uint32_t flags = kNone, Limits limits = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // re.search / re.match / re.fullmatch, starting at byte offset `pos`.
  std::optional<Match> search(std::string_view subject, std::size_t pos = 0) const;
  std::optional<Match> match(std::string_view subject, std::size_t pos = 0) const;
  std::optional<Match> fullmatch(std::string_view subject, std::size_t pos = 0) const;

  // re.finditer: every match in order, empty matches handled as Python 3.7+ does.
  std::vector<Match> find_all(std::string_view subject) const;
  // The same, one at a time; returning false from `visit` stops the walk.
  void for_each(std::string_view subject, const std::function<bool(const Match&)>& visit) const;

  // re.sub with a replacement function; `count` 0 replaces every match.
  std::string sub(std::string_view subject, const std::function<std::string(const Match&)>& replace,
                  std::size_t count = 0) const;
  // re.sub with a Python replacement template (\1, \g<1>, \g<name>, \n, \\ ...).
  std::string sub(std::string_view subject, std::string_view replacement_template,
                  std::size_t count = 0) const;
  // re.split (captured groups are included, as Python does; an unset group gives "").
  std::vector<std::string> split(std::string_view subject, std::size_t maxsplit = 0) const;

  std::size_t group_count() const;
  const std::string& pattern() const { return source_; }

 private:
  struct Impl;
  std::optional<Match> run(std::string_view subject, std::size_t pos, std::uint32_t options) const;
  // One pcre2 match at `pos`: the number of set pairs (0 for no match) with their offsets in the
  // thread's match data; throws at a limit.
  int run_raw(std::string_view subject, std::size_t pos, std::uint32_t options, const std::size_t*& ovector) const;
  Match make_match(std::string_view subject, const std::size_t* ovector, int pairs) const;
  // Every match in re.finditer's order; `visit(ovector, pairs)` returning false stops the walk.
  template <typename Visit>
  void scan(std::string_view subject, Visit&& visit) const;
  std::unique_ptr<Impl> impl_;
  std::string source_;
};

// The pattern text PCRE2 compiles for a Python pattern (exposed for tests).
std::string translate_python_pattern(std::string_view python_pattern);

// Python's re.escape.
std::string escape(std::string_view text);

}  // namespace vokmar::core::text::regex
