#include "vokmar/core/scout/role_windows.h"

#include <algorithm>
#include <array>

#include "vokmar/core/scout/extract.h"
#include "vokmar/core/scout/jsonld.h"
#include "vokmar/core/scout/names.h"
#include "vokmar/core/scout/page_text.h"

namespace vokmar::core::scout {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Tags that end a line of text, opening or closing.
constexpr std::array<std::string_view, 44> LINE_TAGS = {
    "address", "article", "aside",   "blockquote", "body",   "br",     "caption", "dd",     "div",
    "dl",      "dt",      "fieldset", "figcaption", "figure", "footer", "form",    "h1",     "h2",
    "h3",      "h4",      "h5",      "h6",         "head",   "header", "hr",      "html",   "legend",
    "li",      "main",    "nav",     "ol",         "option", "p",      "pre",     "section", "table",
    "tbody",   "td",      "tfoot",   "th",         "thead",  "title",  "tr",      "ul"};

// Tags that hold no content and close nothing.
constexpr std::array<std::string_view, 14> VOID_TAGS = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                                        "input", "link", "meta", "param", "source", "track", "wbr"};

bool is_void(std::string_view name) { return std::find(VOID_TAGS.begin(), VOID_TAGS.end(), name) != VOID_TAGS.end(); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The lower-case name of the tag written at the start of `tag` ("<a href...>" gives "a",
// "</P>" gives "p"); "" for anything else.
std::string tag_name(std::string_view tag) {
  std::size_t i = 1;
  if (i < tag.size() && tag[i] == '/') ++i;
  std::string name;
  while (i < tag.size() && is_ascii_alnum(tag[i]) && name.size() < 16) name += ascii_lower(tag[i++]);
  return name;
}

// The first "</a" (any case) at or after `from`, before `limit`; `limit` without one.
std::size_t link_end(std::string_view html, std::size_t from, std::size_t limit) {
  for (std::size_t i = html.find('<', from); i != npos && i + 2 < limit; i = html.find('<', i + 1))
    if (html[i + 1] == '/' && ascii_lower(html[i + 2]) == 'a' &&
        (i + 3 >= html.size() || !is_ascii_alnum(html[i + 3])))
      return i;
  return limit;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool written_at(std::string_view html, std::size_t at, std::string_view what) {
  return html.compare(at, what.size(), what) == 0;
}

// Marks that open the role printed after an address: "(", ",", ":", a dash.
constexpr std::array<std::string_view, 7> TAIL_MARKS = {"(", ",", ":", "\u2013", "\u2014", "&ndash;", "&mdash;"};
// Marks between the phrases of one line.
constexpr std::array<std::string_view, 15> PHRASE_MARKS = {
    "(", ")", ",", ";", "|", "/", "\u00b7", "\u2022", "\u2013", "\u2014", "&ndash;", "&mdash;", "&middot;", "&bull;", "&#183;"};

// The length of the mark of `marks` written at `at`, or 0; a hyphen counts with white space after it.
template <std::size_t N>
std::size_t mark_at(std::string_view html, std::size_t at, const std::array<std::string_view, N>& marks, bool spaced_hyphen) {
  for (const std::string_view m : marks)
    if (written_at(html, at, m)) return m.size();
  if (spaced_hyphen && html[at] == '-' && at > 0 && is_white(html[at - 1]) && at + 1 < html.size() && is_white(html[at + 1]))
    return 1;
  return 0;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

RoleWindows::RoleWindows(std::string_view html) : html_(html) {
  // The tags as strip_tags reads them: once a "<" has no ">" after it, the rest is text.
  for (std::size_t pos = html.find('<'); pos != npos; pos = html.find('<', pos)) {
    const std::size_t close = html.find('>', pos + 1);
    if (close == npos) break;
    tags_.push_back({pos, close + 1});
    pos = close + 1;
  }
  for (const std::string_view block : _jsonld_blocks(html)) {
    const auto start = static_cast<std::size_t>(block.data() - html.data());
    blocks_.push_back({start, start + block.size()});
  }
}

void RoleWindows::add_address(std::size_t start, std::size_t end, std::string_view address) {
  occurrences_.push_back({start, end, std::string(address)});
}

void RoleWindows::finish() {
  std::stable_sort(occurrences_.begin(), occurrences_.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
  const std::size_t n = occurrences_.size();
  previous_other_.assign(n, npos);
  next_other_.assign(n, npos);
  for (std::size_t i = 1; i < n; ++i)
    previous_other_[i] = occurrences_[i - 1].address != occurrences_[i].address ? i - 1 : previous_other_[i - 1];
  for (std::size_t i = n; i-- > 1;)
    next_other_[i - 1] = occurrences_[i].address != occurrences_[i - 1].address ? i : next_other_[i];
  shared_after_.assign(n, npos);
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (occurrences_[i].address != occurrences_[i + 1].address)
      shared_after_[i] = shared_at(occurrences_[i].start, occurrences_[i].end, occurrences_[i + 1].start);
}

std::size_t RoleWindows::next_text(std::size_t at, std::size_t limit) const {
  bool check = true;  // whether `at` may lie in a tag or a JSON-LD block
  while (at < limit) {
    if (check || html_[at] == '<' || html_[at - 1] == '>') {
      check = false;
      if (const Span* tag = tag_holding(at)) {
        at = tag->end;
        check = true;
        continue;
      }
      if (const Span* block = block_holding(at)) {
        at = block->end;
        check = true;
        continue;
      }
    }
    if (!is_white(html_[at])) return at;
    ++at;
  }
  return npos;
}

bool RoleWindows::name_at(std::size_t at, std::size_t limit) const {
  if (at >= limit || !is_capital(html_[at]) || (at > 0 && is_word_byte(html_[at - 1]))) return false;
  std::size_t end = at;
  while (end < limit && is_word_byte(html_[end])) ++end;
  if (!is_given_name(html_.substr(at, end - at))) return false;
  const std::size_t next = next_text(end, limit);
  return next != npos && is_capital(html_[next]);
}

std::size_t RoleWindows::tail_end(std::size_t from, std::size_t limit) const {
  const std::size_t first = next_text(from, limit);
  if (first == npos) return from;
  const std::size_t mark = mark_at(html_, first, TAIL_MARKS, true);
  if (mark == 0) return from;
  if (html_[first] == '(')
    for (std::size_t i = next_text(first + 1, limit); i != npos; i = next_text(i + 1, limit))
      if (html_[i] == ')') return i + 1;
  for (std::size_t i = next_text(first + mark, limit); i != npos; i = next_text(i + 1, limit))
    if (name_at(i, limit)) return i;
  return limit;
}

std::size_t RoleWindows::after_own_link(std::size_t position, std::size_t from, std::size_t limit) const {
  const Span* tag = tag_holding(position);
  if (!tag || tag_name(html_.substr(tag->start, tag->end - tag->start)) != "a") return from;
  const std::size_t close = link_end(html_, tag->end, limit);
  if (close >= limit) return from;
  const Span* closing = tag_holding(close);
  return closing && closing->start == close && closing->end <= limit ? std::max(from, closing->end) : from;
}

std::size_t RoleWindows::shared_at(std::size_t first, std::size_t after, std::size_t before) const {
  // Neither address's own tag counts.
  std::size_t from = after;
  std::size_t to = before;
  if (const Span* tag = tag_holding(from); tag && tag->start < from) from = tag->end;
  bool next_is_link = false;
  if (const Span* tag = tag_holding(to); tag && tag->start < to) {
    next_is_link = tag_name(html_.substr(tag->start, tag->end - tag->start)) == "a";
    to = tag->start;
  }
  if (from >= to) return before;
  // The first address's own link text is its own.
  const std::size_t tail_from = after_own_link(first, from, to);

  // The lines between the two, and where the markup closes the most elements opened before
  // the first address.
  int depth = 0;
  int lowest = 0;
  std::size_t edge = from;
  std::size_t line_break = npos;
  std::size_t first_line_end = npos;   // where the first address's line ends
  std::size_t line_start = npos;       // where the current line starts
  int line_depth = 0;                  // the depth there
  int line_lowest = 0;                 // and the lowest depth up to there
  std::size_t named_line = npos;       // the first line between them that opens with a name
  auto tag = std::lower_bound(tags_.begin(), tags_.end(), from, [](const Span& s, std::size_t p) { return s.start < p; });
  for (; tag != tags_.end() && tag->end <= to; ++tag) {
    if (block_holding(tag->start)) continue;
    const std::string_view written = html_.substr(tag->start, tag->end - tag->start);
    const std::string name = tag_name(written);
    if (name.empty()) continue;  // comments, declarations
    if (written[1] == '/') {
      if (--depth < lowest) {
        lowest = depth;
        edge = tag->end;
        line_break = npos;
      }
    } else if (is_void(name)) {
      if ((name == "br" || name == "hr") && depth == lowest && line_break == npos) line_break = tag->end;
    } else if (written[written.size() - 2] != '/') {
      ++depth;
    }
    if (std::find(LINE_TAGS.begin(), LINE_TAGS.end(), name) == LINE_TAGS.end()) continue;
    if (first_line_end == npos) {
      first_line_end = tag->start;
    } else if (named_line == npos && line_depth <= line_lowest + 1) {
      const std::size_t text = next_text(line_start, tag->start);
      if (text != npos && name_at(text, tag->start)) named_line = line_start;
    }
    line_start = tag->end;
    line_depth = depth;
    line_lowest = lowest;
  }

  if (first_line_end == npos) {
    // One line: the first address keeps the role printed right after it; the phrase that ends
    // in ":" or touches the second address's link is the second's.
    std::size_t split = tail_end(tail_from, to);
    std::size_t last = npos;
    std::size_t phrase = tail_from;
    for (std::size_t i = next_text(tail_from, to); i != npos; i = next_text(i + 1, to)) {
      last = i;
      if (const std::size_t m = mark_at(html_, i, PHRASE_MARKS, true)) phrase = i + m;
    }
    if (last != npos && (html_[last] == ':' || next_is_link)) split = std::min(split, phrase);
    return split;
  }
  // Lines: the first address's line and the second's are their own; between them the text is
  // shared where the elements around the first close, or, later, where a line opens with the
  // next person's name.
  std::size_t split = line_break != npos ? line_break : edge;
  if (named_line != npos) split = std::max(split, named_line);
  if (const std::size_t tail = tail_end(tail_from, first_line_end); tail > tail_from) split = std::max(split, tail);
  return std::min(split, line_start);
}

const RoleWindows::Span* RoleWindows::tag_holding(std::size_t at) const {
  auto after = std::upper_bound(tags_.begin(), tags_.end(), at, [](std::size_t a, const Span& s) { return a < s.start; });
  if (after == tags_.begin()) return nullptr;
  const Span& tag = *std::prev(after);
  return at < tag.end ? &tag : nullptr;
}

const RoleWindows::Span* RoleWindows::block_holding(std::size_t at) const {
  auto after =
      std::upper_bound(blocks_.begin(), blocks_.end(), at, [](std::size_t a, const Span& s) { return a < s.start; });
  if (after == blocks_.begin()) return nullptr;
  const Span& block = *std::prev(after);
  return at < block.end ? &block : nullptr;
}

RoleWindows::Span RoleWindows::bounds(std::size_t position, std::string_view address) const {
  std::size_t from = code_points_back(html_, position, _ROLE_WINDOW);
  std::size_t to = code_points_forward(html_, position, _ROLE_WINDOW);

  // The nearest other addresses before and after this one.
  const auto by_start = [](const Occurrence& o, std::size_t p) { return o.start < p; };
  const auto first_at = std::lower_bound(occurrences_.begin(), occurrences_.end(), position, by_start);
  const auto first_after = std::upper_bound(occurrences_.begin(), occurrences_.end(), position,
                                            [](std::size_t p, const Occurrence& o) { return p < o.start; });
  if (first_after != occurrences_.end()) {
    std::size_t k = static_cast<std::size_t>(first_after - occurrences_.begin());
    if (occurrences_[k].address == address) k = next_other_[k];
    if (k != npos) {
      const std::size_t shared = shared_after_[k - 1];
      to = std::min(to, shared != npos && shared > position ? shared : occurrences_[k].start);
    }
  }
  if (first_at != occurrences_.begin()) {
    std::size_t k = static_cast<std::size_t>(first_at - occurrences_.begin()) - 1;
    if (occurrences_[k].address == address) k = previous_other_[k];
    if (k != npos) {
      const std::size_t shared = shared_after_[k];
      from = std::max(from, std::min(shared != npos ? shared : occurrences_[k].end, position));
    }
  }

  // No tag and no JSON-LD block cut at an edge.
  if (const Span* tag = tag_holding(from); tag && tag->start < from) from = tag->end;
  if (const Span* block = block_holding(from); block && block->start < from) from = block->end;
  if (to > from) {
    if (const Span* tag = tag_holding(to); tag && tag->start < to) to = tag->start;
    if (const Span* block = block_holding(to); block && block->start < to) to = std::max(from, block->start);
  }
  return {from, std::max(from, to)};
}

std::string RoleWindows::text_of(std::size_t from, std::size_t to) const {
  if (to <= from) return {};
  std::string raw;
  std::size_t at = from;
  for (const Span& block : blocks_) {
    if (block.end <= at) continue;
    if (block.start >= to) break;
    if (block.start > at) raw.append(html_, at, block.start - at);
    raw += ' ';
    at = block.end;
  }
  if (at < to) raw.append(html_, at, to - at);
  return strip_tags(raw);
}

bool RoleWindows::ends_line(const Span& tag) const {
  const std::string name = tag_name(html_.substr(tag.start, tag.end - tag.start));
  return std::find(LINE_TAGS.begin(), LINE_TAGS.end(), name) != LINE_TAGS.end();
}

std::string RoleWindows::around(std::size_t position, std::string_view address) const {
  if (block_holding(position)) return {};
  const Span b = bounds(position, address);
  return text_of(b.start, b.end);
}

std::string RoleWindows::first_cell_before(std::size_t cell, std::size_t from) const {
  // Back to the row's start: the earliest cell opened after it is the first.
  auto tag = std::lower_bound(tags_.begin(), tags_.end(), cell, [](const Span& s, std::size_t p) { return s.start < p; });
  const Span* first = nullptr;
  bool in_row = false;
  while (tag != tags_.begin() && !in_row) {
    --tag;
    if (tag->start < from) return {};
    const std::string_view written = html_.substr(tag->start, tag->end - tag->start);
    const std::string name = tag_name(written);
    const bool closing = written[1] == '/';
    if (name == "tr" && !closing)
      in_row = true;
    else if (name == "tr" || name == "table" || name == "tbody" || name == "thead" || name == "tfoot")
      return {};
    else if ((name == "td" || name == "th") && !closing)
      first = &*tag;
  }
  if (!in_row || first == nullptr) return {};
  // Its text, up to the next cell or the row's end.
  std::size_t end = cell;
  for (auto next = tags_.begin() + (first - tags_.data()) + 1; next != tags_.end() && next->start < cell; ++next) {
    const std::string name = tag_name(html_.substr(next->start, next->end - next->start));
    if (name == "td" || name == "th" || name == "tr") {
      end = next->start;
      break;
    }
  }
  return text_of(first->end, end);
}

std::string RoleWindows::label(std::size_t position, std::string_view address) const {
  if (block_holding(position)) return {};
  const Span b = bounds(position, address);

  // The address's own text: the text of its link, or the address as written.
  std::size_t element = position;
  std::size_t own_from = position;
  std::size_t own_to = position;
  if (const Span* tag = tag_holding(position)) {
    element = tag->start;
    own_from = own_to = tag->end;
    if (tag_name(html_.substr(tag->start, tag->end - tag->start)) == "a")
      own_to = link_end(html_, tag->end, std::max(b.end, tag->end));
  } else {
    const auto by_start = [](const Occurrence& o, std::size_t p) { return o.start < p; };
    for (auto o = std::lower_bound(occurrences_.begin(), occurrences_.end(), position, by_start);
         o != occurrences_.end() && o->start == position; ++o)
      if (o->address == address) own_to = std::max(own_to, o->end);
  }
  own_to = std::min(own_to, std::max(b.end, own_from));

  // Back to the start of its line (source line ends are white space), tags skipped whole; in a
  // table row's later cell, the row's first cell leads the line.
  std::size_t line = std::min(b.start, element);
  std::string row_label;
  for (std::size_t i = element; i > b.start;) {
    if (html_[i - 1] == '>') {
      auto after = std::lower_bound(tags_.begin(), tags_.end(), i, [](const Span& s, std::size_t e) { return s.end < e; });
      if (after != tags_.end() && after->end == i) {
        if (ends_line(*after)) {
          line = i;
          const std::string_view written = html_.substr(after->start, after->end - after->start);
          const std::string name = tag_name(written);
          if ((name == "td" || name == "th") && written[1] != '/') row_label = first_cell_before(after->start, b.start);
          break;
        }
        i = std::max(after->start, b.start);
        continue;
      }
    }
    --i;
  }

  // The role printed right after it on its line.
  std::size_t tail_from = after_own_link(position, own_to, b.end);
  std::size_t tail_limit = b.end;
  for (auto tag = std::lower_bound(tags_.begin(), tags_.end(), tail_from,
                                   [](const Span& s, std::size_t p) { return s.start < p; });
       tag != tags_.end() && tag->start < tail_limit; ++tag)
    if (ends_line(*tag)) {
      tail_limit = tag->start;
      break;
    }
  const std::size_t tail_to = tail_from < tail_limit ? tail_end(tail_from, tail_limit) : tail_from;

  return strip_tags(row_label + " " + text_of(line, element) + " " + text_of(own_from, own_to) + " " +
                    text_of(tail_from, tail_to));
}

}  // namespace vokmar::core::scout
