#include "vokmar/core/scout/role_windows.h"

#include <algorithm>
#include <array>

#include "vokmar/core/scout/extract.h"
#include "vokmar/core/scout/jsonld.h"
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
      shared_after_[i] = shared_at(occurrences_[i].end, occurrences_[i + 1].start);
}

std::size_t RoleWindows::shared_at(std::size_t after, std::size_t before) const {
  // Neither address's own tag counts.
  std::size_t from = after;
  std::size_t to = before;
  if (const Span* tag = tag_holding(from); tag && tag->start < from) from = tag->end;
  if (const Span* tag = tag_holding(to); tag && tag->start < to) to = tag->start;
  if (from >= to) return before;
  int depth = 0;
  int lowest = 0;
  std::size_t edge = from;
  std::size_t line_break = npos;
  auto tag = std::lower_bound(tags_.begin(), tags_.end(), from, [](const Span& s, std::size_t p) { return s.start < p; });
  for (; tag != tags_.end() && tag->end <= to; ++tag) {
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
  }
  return line_break != npos ? line_break : edge;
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
    raw.append(html_, at, block.start - at);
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

  // Back to the start of its line, tags skipped whole.
  std::size_t line = std::min(b.start, element);
  for (std::size_t i = element; i > b.start;) {
    const char c = html_[i - 1];
    if (c == '\n') {
      line = i;
      break;
    }
    if (c == '>') {
      auto after = std::lower_bound(tags_.begin(), tags_.end(), i, [](const Span& s, std::size_t e) { return s.end < e; });
      if (after != tags_.end() && after->end == i) {
        if (ends_line(*after)) {
          line = i;
          break;
        }
        i = std::max(after->start, b.start);
        continue;
      }
    }
    --i;
  }
  return strip_tags(text_of(line, element) + " " + text_of(own_from, own_to));
}

}  // namespace vokmar::core::scout
