#pragma once
// The role text of each address of a page read the plain way, byte by byte, for checking the
// scout's role windows: every rule stated once over a map of the page (which byte lies in which
// tag, which in a JSON-LD block), every neighbour and every shared point found again by a walk
// over the whole list of addresses for each address.
//
// The rules: the text around an address reaches at most 110 code points either side and never
// past a neighbouring address; the text between two neighbouring addresses is shared
//   - on one line (no tag that ends a line between them): after the role printed right after the
//     first (a "(" up to its ")", or a ",", ":" or dash up to the next person's name), and never
//     after the start of the phrase that ends in ":" or touches the second's link;
//   - over several lines: where the markup closes the most elements opened before the first (or
//     at a line break there), later where a line between them at that level opens with a name, at
//     least after the first's role printed after it, at most where the second's line starts.
// Edges never cut a tag or a JSON-LD block. A mailbox's label: its line up to it (source line
// ends are white space), the first cell of its table row, its own text and the role printed right
// after it.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/scout/extract.h"
#include "vokmar/core/scout/jsonld.h"
#include "vokmar/core/scout/names.h"
#include "vokmar/core/scout/page_text.h"

namespace vokmar::testing {

class PlainRoles {
 public:
  struct Address {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string email;
  };

  PlainRoles(std::string_view html, std::vector<Address> addresses) : h_(html), in_tag_(html.size(), -1), in_block_(html.size(), -1) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t open = h_.find('<', pos);
      if (open == npos) break;
      const std::size_t close = h_.find('>', open + 1);
      if (close == npos) break;
      for (std::size_t i = open; i <= close; ++i) in_tag_[i] = static_cast<int>(tags_.size());
      tags_.push_back({open, close + 1});
      pos = close + 1;
    }
    for (const Span& t : tags_) names_.push_back(read_name(t));
    for (const std::string_view b : core::scout::_jsonld_blocks(h_)) {
      const auto start = static_cast<std::size_t>(b.data() - h_.data());
      for (std::size_t i = start; i < start + b.size(); ++i) in_block_[i] = static_cast<int>(blocks_.size());
      blocks_.push_back({start, start + b.size()});
    }
    // In page order; of one start, in the order found.
    for (std::size_t i = 1; i < addresses.size(); ++i)
      for (std::size_t j = i; j > 0 && addresses[j - 1].start > addresses[j].start; --j) std::swap(addresses[j - 1], addresses[j]);
    a_ = std::move(addresses);
  }

  // The text around the address `email` found at `position`.
  std::string around(std::size_t position, const std::string& email) const {
    if (position < h_.size() && in_block_[position] >= 0) return {};
    const auto [from, to] = window(position, email);
    return text(from, to);
  }

  // The label of the mailbox `email` found at `position`.
  std::string label(std::size_t position, const std::string& email) const {
    if (position < h_.size() && in_block_[position] >= 0) return {};
    const auto [from, to] = window(position, email);
    std::size_t element = position;
    std::size_t own_from = position;
    std::size_t own_to = position;
    const int held = tag_at(position);
    if (held >= 0) {
      const Span& t = tags_[static_cast<std::size_t>(held)];
      element = t.start;
      own_from = own_to = t.end;
      if (name_of(t) == "a") {
        own_to = std::max(to, t.end);
        for (std::size_t i = t.end; i + 2 < std::max(to, t.end); ++i)
          if (closes_link(i)) {
            own_to = i;
            break;
          }
      }
    } else {
      for (const Address& a : a_)
        if (a.start == position && a.email == email) own_to = std::max(own_to, a.end);
    }
    own_to = std::min(own_to, std::max(to, own_from));

    // The start of its line, and the first cell of its row.
    std::size_t line = std::min(from, element);
    std::string row;
    for (std::size_t i = element; i > from; --i) {
      const int t = h_[i - 1] == '>' ? tag_at(i - 1) : -1;
      if (t < 0) continue;
      const Span& tag = tags_[static_cast<std::size_t>(t)];
      if (is_line(name_of(tag))) {
        line = i;
        if ((name_of(tag) == "td" || name_of(tag) == "th") && !closing(tag)) row = first_cell(t, from);
        break;
      }
      i = std::max(tag.start, from) + 1;
    }

    // The role printed after it on its line.
    std::size_t tail_from = own_to;
    if (held >= 0 && name_of(tags_[static_cast<std::size_t>(held)]) == "a") tail_from = past_link(held, own_to, to);
    std::size_t tail_limit = to;
    for (const Span* t = first_tag_from(tail_from); t != tags_.data() + tags_.size() && t->start < tail_limit; ++t)
      if (is_line(name_of(*t))) {
        tail_limit = t->start;
        break;
      }
    const std::size_t tail_to = tail_from < tail_limit ? tail(tail_from, tail_limit) : tail_from;
    return core::scout::strip_tags(row + " " + text(line, element) + " " + text(own_from, own_to) + " " +
                                   text(tail_from, tail_to));
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;
  struct Span {
    std::size_t start;
    std::size_t end;
  };

  static bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
  static bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' || static_cast<unsigned char>(c) >= 0x80;
  }
  static bool capital(char c) { return c >= 'A' && c <= 'Z'; }

  int tag_at(std::size_t i) const { return i < h_.size() ? in_tag_[i] : -1; }
  // The first tag starting at or after `at`.
  const Span* first_tag_from(std::size_t at) const {
    const auto found = std::partition_point(tags_.begin(), tags_.end(), [at](const Span& t) { return t.start < at; });
    return tags_.data() + (found - tags_.begin());
  }
  bool hidden(std::size_t i) const { return in_tag_[i] >= 0 || in_block_[i] >= 0; }

  const std::string& name_of(const Span& t) const { return names_[static_cast<std::size_t>(&t - tags_.data())]; }
  std::string read_name(const Span& t) const {
    std::size_t i = t.start + 1;
    if (i < t.end && h_[i] == '/') ++i;
    std::string name;
    while (i < t.end && name.size() < 16) {
      const char c = h_[i];
      if (c >= 'A' && c <= 'Z')
        name += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        name += c;
      else
        break;
      ++i;
    }
    return name;
  }
  bool closing(const Span& t) const { return h_[t.start + 1] == '/'; }
  static bool is_line(const std::string& name) {
    static const std::vector<std::string> names = {
        "address", "article", "aside", "blockquote", "body", "br", "caption", "dd", "div", "dl", "dt",
        "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
        "head", "header", "hr", "html", "legend", "li", "main", "nav", "ol", "option", "p",
        "pre", "section", "table", "tbody", "td", "tfoot", "th", "thead", "title", "tr", "ul"};
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  static bool is_void(const std::string& name) {
    static const std::vector<std::string> names = {"area", "base", "br",    "col",    "embed", "hr",  "img",
                                                   "input", "link", "meta", "param", "source", "track", "wbr"};
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // A "</a" not followed by a letter or digit.
  bool closes_link(std::size_t i) const {
    if (i + 2 >= h_.size() || h_[i] != '<' || h_[i + 1] != '/' || (h_[i + 2] != 'a' && h_[i + 2] != 'A')) return false;
    if (i + 3 >= h_.size()) return true;
    const char c = h_[i + 3];
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  }

  bool is_at(std::size_t i, std::string_view what) const { return h_.substr(i, what.size()) == what; }
  std::size_t mark(std::size_t i, const std::vector<std::string_view>& marks) const {
    for (const std::string_view m : marks)
      if (is_at(i, m)) return m.size();
    if (h_[i] == '-' && i > 0 && white(h_[i - 1]) && i + 1 < h_.size() && white(h_[i + 1])) return 1;
    return 0;
  }
  static const std::vector<std::string_view>& tail_marks() {
    static const std::vector<std::string_view> m = {"(", ",", ":", "\u2013", "\u2014", "&ndash;", "&mdash;"};
    return m;
  }
  static const std::vector<std::string_view>& phrase_marks() {
    static const std::vector<std::string_view> m = {"(",      ")",      ",",       ";",        "|",
                                                    "/",      "\u00b7", "\u2022",  "\u2013",   "\u2014",
                                                    "&ndash;", "&mdash;", "&middot;", "&bull;", "&#183;"};
    return m;
  }

  // The visible, non-blank bytes of [from, to), in order.
  std::vector<std::size_t> visible(std::size_t from, std::size_t to) const {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < to && i < h_.size(); ++i)
      if (!hidden(i) && !white(h_[i])) out.push_back(i);
    return out;
  }

  bool name_starts(std::size_t i, std::size_t limit) const {
    if (i >= limit || !capital(h_[i]) || (i > 0 && letter(h_[i - 1]))) return false;
    std::size_t end = i;
    while (end < limit && letter(h_[end])) ++end;
    if (!core::scout::is_given_name(h_.substr(i, end - i))) return false;
    const auto rest = visible(end, limit);
    return !rest.empty() && capital(h_[rest.front()]);
  }

  std::size_t tail(std::size_t from, std::size_t limit) const {
    const auto text = visible(from, limit);
    if (text.empty()) return from;
    const std::size_t m = mark(text.front(), tail_marks());
    if (m == 0) return from;
    if (h_[text.front()] == '(')
      for (std::size_t k = 1; k < text.size(); ++k)
        if (h_[text[k]] == ')') return text[k] + 1;
    for (const std::size_t i : text)
      if (i >= text.front() + m && name_starts(i, limit)) return i;
    return limit;
  }

  std::size_t past_link(int tag, std::size_t from, std::size_t limit) const {
    const Span& t = tags_[static_cast<std::size_t>(tag)];
    std::size_t close = limit;
    for (std::size_t i = t.end; i + 2 < limit; ++i)
      if (closes_link(i)) {
        close = i;
        break;
      }
    if (close >= limit) return from;
    const int c = tag_at(close);
    if (c < 0 || tags_[static_cast<std::size_t>(c)].start != close || tags_[static_cast<std::size_t>(c)].end > limit)
      return from;
    return std::max(from, tags_[static_cast<std::size_t>(c)].end);
  }

  // Where the text between addresses k and k + 1 is shared.
  std::size_t shared(std::size_t k) const {
    const Address& first = a_[k];
    std::size_t from = first.end;
    std::size_t to = a_[k + 1].start;
    if (const int t = tag_at(from); t >= 0 && tags_[static_cast<std::size_t>(t)].start < from) from = tags_[static_cast<std::size_t>(t)].end;
    bool next_link = false;
    if (const int t = tag_at(to); t >= 0 && tags_[static_cast<std::size_t>(t)].start < to) {
      next_link = name_of(tags_[static_cast<std::size_t>(t)]) == "a";
      to = tags_[static_cast<std::size_t>(t)].start;
    }
    if (from >= to) return a_[k + 1].start;
    std::size_t tail_from = from;
    if (const int t = tag_at(first.start); t >= 0 && name_of(tags_[static_cast<std::size_t>(t)]) == "a")
      tail_from = past_link(t, from, to);

    // The tags between them, in order.
    std::vector<const Span*> between;
    for (const Span* t = first_tag_from(from); t != tags_.data() + tags_.size() && t->end <= to; ++t)
      if (in_block_[t->start] < 0 && !name_of(*t).empty()) between.push_back(t);
    std::vector<const Span*> lines;  // the tags that end a line
    for (const Span* t : between)
      if (is_line(name_of(*t))) lines.push_back(t);

    if (lines.empty()) {
      std::size_t split = tail(tail_from, to);
      const auto text = visible(tail_from, to);
      if (!text.empty() && (h_[text.back()] == ':' || next_link)) {
        std::size_t phrase = tail_from;
        for (const std::size_t i : text)
          if (const std::size_t m = mark(i, phrase_marks())) phrase = i + m;
        split = std::min(split, phrase);
      }
      return split;
    }

    // The depth after each tag (elements opened minus closed since the first address).
    std::vector<int> depth_after;
    int depth = 0;
    for (const Span* t : between) {
      if (closing(*t))
        --depth;
      else if (!is_void(name_of(*t)) && h_[t->end - 2] != '/')
        ++depth;
      depth_after.push_back(depth);
    }
    const int lowest = std::min(0, *std::min_element(depth_after.begin(), depth_after.end()));
    std::size_t edge = from;
    std::size_t reached = between.size();  // the first tag at the lowest depth
    for (std::size_t j = 0; j < between.size(); ++j)
      if (lowest < 0 && depth_after[j] == lowest && closing(*between[j])) {
        edge = between[j]->end;
        reached = j;
        break;
      }
    std::size_t split = edge;
    for (std::size_t j = lowest < 0 ? reached + 1 : 0; j < between.size(); ++j) {
      const std::string& name = name_of(*between[j]);
      if ((name == "br" || name == "hr") && !closing(*between[j]) && depth_after[j] == lowest) {
        split = between[j]->end;
        break;
      }
    }
    // A line between them, at most one element below the shared level, that opens with a name.
    for (std::size_t l = 0; l + 1 < lines.size(); ++l) {
      std::size_t j = 0;
      while (between[j] != lines[l]) ++j;
      int lowest_so_far = 0;
      for (std::size_t q = 0; q <= j; ++q) lowest_so_far = std::min(lowest_so_far, depth_after[q]);
      if (depth_after[j] > lowest_so_far + 1) continue;
      const auto text = visible(lines[l]->end, lines[l + 1]->start);
      if (!text.empty() && name_starts(text.front(), lines[l + 1]->start)) {
        split = std::max(split, lines[l]->end);
        break;
      }
    }
    if (const std::size_t t = tail(tail_from, lines.front()->start); t > tail_from) split = std::max(split, t);
    return std::min(split, lines.back()->end);
  }

  std::pair<std::size_t, std::size_t> window(std::size_t position, const std::string& email) const {
    std::size_t from = core::scout::code_points_back(h_, position, core::scout::_ROLE_WINDOW);
    std::size_t to = core::scout::code_points_forward(h_, position, core::scout::_ROLE_WINDOW);
    for (std::size_t k = 0; k < a_.size(); ++k)
      if (a_[k].start > position && a_[k].email != email) {
        const std::size_t s = a_[k - 1].email != a_[k].email ? shared(k - 1) : npos;
        to = std::min(to, s != npos && s > position ? s : a_[k].start);
        break;
      }
    for (std::size_t k = a_.size(); k-- > 0;)
      if (a_[k].start < position && a_[k].email != email) {
        const std::size_t s = k + 1 < a_.size() && a_[k].email != a_[k + 1].email ? shared(k) : npos;
        from = std::max(from, std::min(s != npos ? s : a_[k].end, position));
        break;
      }
    if (const int t = tag_at(from); t >= 0 && tags_[static_cast<std::size_t>(t)].start < from) from = tags_[static_cast<std::size_t>(t)].end;
    if (from < h_.size() && in_block_[from] >= 0 && blocks_[static_cast<std::size_t>(in_block_[from])].start < from)
      from = blocks_[static_cast<std::size_t>(in_block_[from])].end;
    if (to > from) {
      if (const int t = tag_at(to); t >= 0 && tags_[static_cast<std::size_t>(t)].start < to) to = tags_[static_cast<std::size_t>(t)].start;
      if (to < h_.size() && in_block_[to] >= 0 && blocks_[static_cast<std::size_t>(in_block_[to])].start < to)
        to = std::max(from, blocks_[static_cast<std::size_t>(in_block_[to])].start);
    }
    return {from, std::max(from, to)};
  }

  // The first cell's text of the row whose later cell is tag `cell`, from `from` on.
  std::string first_cell(int cell, std::size_t from) const {
    int first = -1;
    for (int t = cell - 1; t >= 0; --t) {
      const Span& tag = tags_[static_cast<std::size_t>(t)];
      if (tag.start < from) return {};
      const std::string name = name_of(tag);
      if (name == "tr" && !closing(tag)) {
        if (first < 0) return {};
        std::size_t end = tags_[static_cast<std::size_t>(cell)].start;
        for (int n = first + 1; n < cell; ++n) {
          const std::string next = name_of(tags_[static_cast<std::size_t>(n)]);
          if (next == "td" || next == "th" || next == "tr") {
            end = tags_[static_cast<std::size_t>(n)].start;
            break;
          }
        }
        return text(tags_[static_cast<std::size_t>(first)].end, end);
      }
      if (name == "tr" || name == "table" || name == "tbody" || name == "thead" || name == "tfoot") return {};
      if ((name == "td" || name == "th") && !closing(tag)) first = t;
    }
    return {};
  }

  // The tag-free text of [from, to), each JSON-LD block in it one space.
  std::string text(std::size_t from, std::size_t to) const {
    std::string raw;
    for (std::size_t i = from; i < to && i < h_.size(); ++i) {
      if (in_block_[i] < 0)
        raw += h_[i];
      else if (i == from || in_block_[i - 1] != in_block_[i])
        raw += ' ';
    }
    return core::scout::strip_tags(raw);
  }

  std::string_view h_;
  std::vector<int> in_tag_;
  std::vector<int> in_block_;
  std::vector<Span> tags_;
  std::vector<std::string> names_;  // of each tag
  std::vector<Span> blocks_;
  std::vector<Address> a_;
};

}  // namespace vokmar::testing
