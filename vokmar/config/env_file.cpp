/*
 * Reads KEY=value text one statement at a time and collects the values, already expanded. The
 * parser keeps one cursor and one line counter that its readers move together. A statement ends
 * past its line break whether it was well formed or not, so reading resumes on the next line after
 * a bad one. Quoted text is decoded inside the parser; ${NAME} references are expanded afterwards,
 * in single-quoted values too, against the keys read so far and then the caller's lookup.
 */
#include "vokmar/config/env_file.h"

namespace vokmar {
namespace {

// Line breaks are left out on purpose: skipping blanks must not carry a statement over into the
// next line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool is_eol(char c) { return c == '\n' || c == '\r'; }
bool is_space(char c) { return is_blank(c) || is_eol(c); }

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  bool at_end() const { return pos_ >= t_.size(); }
  std::size_t line() const { return line_; }

  // One statement. Returns false when the statement is malformed (the rest of its line is
  // consumed). `key`/`value` are set for a setting; `has_key` false for blank or comment lines.
  bool statement(bool& has_key, std::string& key, std::optional<std::string>& value) {
    has_key = false;
    value.reset();
    skip_blanks();
    if (at_end()) return true;
    if (is_eol(t_[pos_])) return end_of_line();
    if (t_[pos_] == '#') {
      skip_to_eol();
      return end_of_line();
    }
    // "export" is a prefix only when a blank follows it; in "export=1" it is the key itself.
    if (t_.substr(pos_, 6) == "export" && pos_ + 6 < t_.size() && is_blank(t_[pos_ + 6])) {
      pos_ += 6;
      skip_blanks();
    }
    if (!read_key(key)) return fail();
    has_key = true;
    skip_blanks();
    if (!at_end() && t_[pos_] == '=') {
      ++pos_;
      skip_blanks();
      std::string v;
      if (!read_value(v)) return fail();
      value = std::move(v);
    }
    skip_blanks();
    if (!at_end() && t_[pos_] == '#') skip_to_eol();
    // Only a comment may follow a value. `K="x" junk` fails here although key and value are
    // already filled in, so the caller must ignore both when the result is false.
    if (!at_end() && !is_eol(t_[pos_])) return fail();
    return end_of_line();
  }

 private:
  void skip_blanks() {
    while (!at_end() && is_blank(t_[pos_])) ++pos_;
  }
  void skip_to_eol() {
    while (!at_end() && !is_eol(t_[pos_])) ++pos_;
  }
  void advance_newline() {
    if (at_end()) return;
    // CRLF is one line break, so it is stepped over as a pair and counted once; a lone CR counts
    // as well.
    if (t_[pos_] == '\r' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  bool end_of_line() {
    advance_newline();
    return true;
  }
  bool fail() {
    skip_to_eol();
    advance_newline();
    return false;
  }
  bool read_key(std::string& key) {
    key.clear();
    if (at_end()) return false;  // "export" and blanks, then the end of the text
    // A quoted key may hold blanks, "=" or "#". Backslashes have no meaning in it: the next single
    // quote ends it.
    if (t_[pos_] == '\'') {
      std::size_t end = t_.find('\'', pos_ + 1);
      if (end == std::string_view::npos) return false;
      key.assign(t_.substr(pos_ + 1, end - pos_ - 1));
      count_lines(pos_, end + 1);
      pos_ = end + 1;
      return true;
    }
    std::size_t start = pos_;
    while (!at_end() && t_[pos_] != '=' && t_[pos_] != '#' && !is_space(t_[pos_])) ++pos_;
    // No key at all, as in "=v", makes the statement malformed.
    if (pos_ == start) return false;
    key.assign(t_.substr(start, pos_ - start));
    return true;
  }
  void count_lines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (t_[i] == '\n' || (t_[i] == '\r' && !(i + 1 < to && t_[i + 1] == '\n'))) ++line_;
    }
  }
  // Quoted text up to the next quote not preceded by a backslash.
  bool read_quoted(char quote, std::string& raw) {
    std::size_t i = pos_ + 1;
    while (i < t_.size()) {
      // A backslash and the character after it are passed over as a pair. In "a\\" the second
      // backslash therefore belongs to the first, and the quote after it closes the value.
      if (t_[i] == '\\' && i + 1 < t_.size()) {
        i += 2;
        continue;
      }
      if (t_[i] == quote) break;
      ++i;
    }
    // The cursor still stands on the opening quote, so an unterminated quote loses just the line
    // it starts on and the lines below are parsed normally.
    if (i >= t_.size()) return false;
    raw.assign(t_.substr(pos_ + 1, i - pos_ - 1));
    count_lines(pos_, i + 1);
    pos_ = i + 1;
    return true;
  }
  bool read_value(std::string& v) {
    if (at_end() || is_eol(t_[pos_])) {
      v.clear();
      return true;
    }
    if (t_[pos_] == '\'') {
      std::string raw;
      if (!read_quoted('\'', raw)) return false;
      v = decode(raw, false);
      return true;
    }
    if (t_[pos_] == '"') {
      std::string raw;
      if (!read_quoted('"', raw)) return false;
      v = decode(raw, true);
      return true;
    }
    // An unquoted value runs to the end of the line, less a comment that has white space before
    // it: "a#b" stays whole, "model-a # note" gives "model-a". The blanks after "=" are already
    // consumed, so "K= # x" gives the value "# x".
    std::size_t start = pos_;
    skip_to_eol();
    std::string_view raw = t_.substr(start, pos_ - start);
    // Everything from the first white space that is followed (after more white space) by '#'.
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (!is_blank(raw[i])) continue;
      std::size_t j = i;
      while (j < raw.size() && is_blank(raw[j])) ++j;
      if (j < raw.size() && raw[j] == '#') {
        raw = raw.substr(0, i);
        break;
      }
      // Goes on after this run of blanks; the loop's increment lands on the first character that
      // is not blank.
      i = j - 1;
    }
    while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
    v.assign(raw);
    return true;
  }
  static std::string decode(std::string_view raw, bool full) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '\\' && i + 1 < raw.size()) {
        char n = raw[i + 1];
        char rep = 0;
        if (n == '\\')
          rep = '\\';
        else if (n == '\'')
          rep = '\'';
        else if (full) {
          switch (n) {
            case '"': rep = '"'; break;
            case 'a': rep = '\a'; break;
            case 'b': rep = '\b'; break;
            case 'f': rep = '\f'; break;
            case 'n': rep = '\n'; break;
            case 'r': rep = '\r'; break;
            case 't': rep = '\t'; break;
            case 'v': rep = '\v'; break;
            default: break;
          }
        }
        // Zero means that no escape matched; the backslash is then copied as ordinary text.
        if (rep) {
          out += rep;
          ++i;
          continue;
        }
      }
      out += c;
    }
    return out;
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// Expands ${NAME} and ${NAME:-fallback}.
std::string expand(const std::string& value, const std::map<std::string, std::string>& earlier,
                   const std::function<std::optional<std::string>(const std::string&)>& lookup_env) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value.compare(i, 2, "${") == 0) {
      std::size_t close = value.find('}', i + 2);
      if (close != std::string::npos) {
        std::string inner = value.substr(i + 2, close - i - 2);
        std::size_t colon = inner.find(':');
        std::string name = inner;
        std::optional<std::string> fallback;
        bool well_formed = true;
        if (colon != std::string::npos) {
          // Only ":-" introduces a fallback. Any other colon, as in ${A:x}, leaves the reference
          // in the output as written.
          if (inner.compare(colon, 2, ":-") == 0) {
            name = inner.substr(0, colon);
            fallback = inner.substr(colon + 2);
          } else {
            well_formed = false;
          }
        }
        if (well_formed) {
          std::optional<std::string> found;
          if (auto it = earlier.find(name); it != earlier.end())
            found = it->second;
          else if (lookup_env)
            found = lookup_env(name);
          // The fallback serves only a name found nowhere: a key set to the empty string expands
          // to nothing, not to the fallback. Inserted text is not scanned again for references.
          if (found)
            out += *found;
          else if (fallback)
            out += *fallback;
          i = close + 1;
          continue;
        }
      }
    }
    out += value[i++];
  }
  return out;
}

}  // namespace

EnvFileResult parse_env_text(
    std::string_view text, const std::function<std::optional<std::string>(const std::string&)>& lookup_env) {
  EnvFileResult result;
  Parser p(text);
  while (!p.at_end()) {
    // Taken before parsing, because the statement moves the counter past its own line.
    std::size_t line = p.line();
    bool has_key = false;
    std::string key;
    std::optional<std::string> value;
    if (!p.statement(has_key, key, value)) {
      result.skipped_lines.push_back(line);
      continue;
    }
    if (!has_key) continue;
    // A key without "=" also withdraws an earlier definition: "K=1" and then "K" leaves no K.
    if (!value) {
      result.values.erase(key);
      continue;
    }
    // The right side is evaluated before the key is inserted, so K=${K} sees the earlier K of the
    // file or, without one, the caller's lookup.
    result.values[key] = expand(*value, result.values, lookup_env);
  }
  return result;
}

}  // namespace vokmar
