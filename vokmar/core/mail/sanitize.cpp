#include "vokmar/core/mail/sanitize.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

constexpr std::string_view kLinkRel = "noopener noreferrer";

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Tag names and schemes compare without regard to ASCII case only.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// --- the operator's policy ---

bool operator_keeps(std::string_view name) {
  return one_of(name, {"a", "b", "br", "div", "em", "i", "img", "p", "s", "span", "strong", "u"});
}

bool operator_drops(std::string_view name) { return name == "script" || name == "style"; }

std::optional<std::string> operator_attribute(std::string_view element, std::string_view name,
                                              std::string_view value) {
  const bool allowed = (element == "a" && (name == "href" || name == "title")) ||
                       (element == "img" && one_of(name, {"src", "alt", "width", "height"}));
  if (!allowed) return std::nullopt;
  if (name == "href" || name == "src") {
    const UrlReading url = read_url(value);
    if (!url.scheme.empty() && !one_of(url.scheme, {"http", "https", "mailto", "cid"})) return std::nullopt;
  }
  return std::string(value);
}

constexpr HtmlPolicy OPERATOR_POLICY{operator_keeps, operator_drops, false, operator_attribute};

// Code points the parser reads as U+FFFD when they stand in the input as they are, though a
// numeric reference gives them: controls other than white space, and noncharacters.
bool read_as_replacement(char32_t cp) {
  if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\f' && cp != '\r';
  if (cp >= 0x7f && cp <= 0x9f) return true;
  return (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe;
}

// The code point of the valid UTF-8 sequence starting at s[i], and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  if (b(0) < 0x80) return {b(0), 1};
  if (b(0) < 0xe0) return {((b(0) & 0x1f) << 6) | (b(1) & 0x3f), 2};
  if (b(0) < 0xf0) return {((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f), 3};
  return {((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f), 4};
}

void append_escaped(std::string& out, std::string_view s, bool attribute) {
  // The parser's decoding of an out-of-range numeric reference can leave a stray byte behind:
  // what comes out is valid UTF-8 whatever the parser gave.
  std::string repaired;
  if (!text::is_valid_utf8(s)) {
    repaired = text::to_valid_utf8(s);
    s = repaired;
  }
  // What is written reads back as the same text.
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, length] = code_point_at(s, i);
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\r': out += "&#13;"; break;  // a raw one would be read as a line feed
      default:
        if (read_as_replacement(cp))
          out += "\xef\xbf\xbd";
        else
          out.append(s.substr(i, length));
    }
    i += length;
  }
}

// --- bounding the elements left open, before the parser sees the input ---

bool ieq_at(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Elements that never stay open.
bool is_void(std::string_view name) {
  return one_of(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                       "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}
// Elements the parser closes by themselves when the next of their kind opens.
bool closes_itself(std::string_view name) {
  return one_of(name, {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "tbody", "thead",
                       "tfoot", "rb", "rt", "rtc", "rp", "colgroup", "caption"});
}
// Formatting elements: the parser remembers them past the end of their container and opens them
// again, so they count until their own end tag.
bool is_formatting(std::string_view name) {
  return one_of(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong",
                       "tt", "u"});
}
// Elements whose content is text up to their own end tag.
bool is_raw_text(std::string_view name) {
  return one_of(name,
                {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"});
}

std::size_t tag_name_end(std::string_view s, std::size_t at) {
  while (at < s.size() && s[at] != '>' && s[at] != '/' && s[at] != ' ' && s[at] != '\t' && s[at] != '\n' &&
         s[at] != '\r' && s[at] != '\f')
    ++at;
  return at;
}

// Position after the '>' closing the tag whose attributes start at `at` (quoted values skipped),
// or the end of the text.
std::size_t tag_end(std::string_view s, std::size_t at) {
  char quote = 0;
  bool after_equals = false;
  for (std::size_t i = at; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if ((c == '"' || c == '\'') && after_equals) {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
    if (!quote)
      after_equals = c == '=' || (after_equals && (c == ' ' || c == '\t' || c == '\n' || c == '\r'));
  }
  return s.size();
}

bool tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where the attributes of a start tag written in raw[at, end) stop being kept: after the
// SANITIZER_MAX_ATTRIBUTES-th, read as the parser's tokenizer reads them; npos when there are
// no more than that.
std::size_t attribute_cut(std::string_view raw, std::size_t at, std::size_t end) {
  std::size_t count = 0;
  std::size_t i = at;
  const auto skip_space = [&] {
    while (i < end && tag_space(raw[i])) ++i;
  };
  for (;;) {
    while (i < end && (tag_space(raw[i]) || raw[i] == '/')) ++i;
    if (i >= end || raw[i] == '>') return std::string_view::npos;
    if (count == SANITIZER_MAX_ATTRIBUTES) return i;
    ++i;  // the name's first character, '=' included
    while (i < end && !tag_space(raw[i]) && raw[i] != '/' && raw[i] != '>' && raw[i] != '=') ++i;
    skip_space();
    if (i < end && raw[i] == '=') {
      ++i;
      skip_space();
      if (i < end && (raw[i] == '"' || raw[i] == '\'')) {
        const char quote = raw[i++];
        while (i < end && raw[i] != quote) ++i;
        if (i < end) ++i;
      } else {
        while (i < end && !tag_space(raw[i]) && raw[i] != '>') ++i;
      }
    }
    ++count;
  }
}

// `raw` with the start tags that would leave more than SANITIZER_MAX_OPEN_ELEMENTS elements open
// removed. A scan that follows the parser's rules only roughly: it may count more open elements
// than the parser keeps, never fewer for nesting made by start tags.
std::string bound_open_elements(std::string_view raw, bool drop_noscript) {
  std::vector<std::string> open;        // containers
  std::vector<std::string> formatting;  // formatting elements not yet ended
  std::string out;
  out.reserve(raw.size());
  std::size_t copied = 0;  // raw[copied, i) is still to be copied
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t lt = raw.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= raw.size()) break;
    const char next = raw[lt + 1];
    if (raw.substr(lt, 4) == "<!--") {
      const std::size_t close = raw.find("-->", lt + 4);
      i = close == std::string_view::npos ? raw.size() : close + 3;
      continue;
    }
    if (next == '/' && lt + 2 < raw.size() && ascii_alpha(raw[lt + 2])) {
      const std::size_t name_end = tag_name_end(raw, lt + 2);
      const std::string name = ascii_lower(raw.substr(lt + 2, name_end - lt - 2));
      i = tag_end(raw, name_end);
      if (is_formatting(name)) {
        const auto it = std::find(formatting.rbegin(), formatting.rend(), name);
        if (it != formatting.rend()) formatting.erase(std::next(it).base());
      } else {
        const auto it = std::find(open.rbegin(), open.rend(), name);
        if (it != open.rend()) open.erase(std::next(it).base(), open.end());
      }
      continue;
    }
    if (!ascii_alpha(next)) {
      i = lt + 1;
      continue;
    }
    const std::size_t name_end = tag_name_end(raw, lt + 1);
    const std::string name = ascii_lower(raw.substr(lt + 1, name_end - lt - 1));
    const std::size_t end = tag_end(raw, name_end);
    if (name == "plaintext") break;  // the rest is text
    if (is_raw_text(name)) {
      // Up to the element's own end tag.
      std::size_t close = end;
      for (;;) {
        close = raw.find("</", close);
        if (close == std::string_view::npos || ieq_at(raw, close + 2, name)) break;
        close += 2;
      }
      i = close == std::string_view::npos ? raw.size() : close;
      if (drop_noscript && name == "noscript") {
        // The element goes whole: its start tag, its content and its end tag.
        out.append(raw.substr(copied, lt - copied));
        i = close == std::string_view::npos ? raw.size() : tag_end(raw, tag_name_end(raw, close + 2));
        copied = i;
      }
      continue;
    }
    i = end;
    const bool container = !is_void(name) && !closes_itself(name);
    if (container && (open.size() + formatting.size() >= SANITIZER_MAX_OPEN_ELEMENTS ||
                      (is_formatting(name) && formatting.size() >= SANITIZER_MAX_OPEN_FORMATTING))) {
      out.append(raw.substr(copied, lt - copied));  // drop the tag, keep what follows
      copied = end;
      continue;
    }
    if (const std::size_t cut = attribute_cut(raw, name_end, end); cut != std::string_view::npos) {
      out.append(raw.substr(copied, cut - copied));  // the tag up to its last kept attribute
      out += '>';
      copied = end;
    }
    if (container) (is_formatting(name) ? formatting : open).push_back(name);
  }
  out.append(raw.substr(copied));
  return out;
}

// --- the walk over the parsed tree ---

// Elements written without an end tag.
bool is_void_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR: return true;
    default: return false;
  }
}

void open_tag(std::string& out, const GumboElement& element, std::string_view name,
              const HtmlPolicy& policy) {
  out += '<';
  out += name;
  const unsigned count = std::min<unsigned>(element.attributes.length, SANITIZER_MAX_ATTRIBUTES);
  for (unsigned i = 0; i < count; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    const std::string_view attr_name = attr->name;
    if (attr_name == "rel" && element.tag == GUMBO_TAG_A) continue;  // written below
    const std::optional<std::string> value = policy.attribute(name, attr_name, attr->value);
    if (!value) continue;
    out += ' ';
    append_escaped(out, attr_name, true);
    out += "=\"";
    append_escaped(out, *value, true);
    out += '"';
  }
  if (element.tag == GUMBO_TAG_A) {
    out += " rel=\"";
    out += kLinkRel;
    out += '"';
  }
  out += '>';
}

std::string serialise(const GumboNode* root, const HtmlPolicy& policy) {
  std::string out;
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
    bool kept;  // its tags are written
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0, false});
  // A link inside a link, which the parser builds through tables and the like, would be read as
  // two links after each other: the inner one's tags are left out.
  std::size_t open_links = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector& children = frame.node->v.element.children;
    if (frame.next_child == children.length) {
      if (frame.kept && !is_void_tag(frame.node->v.element.tag)) {
        out += "</";
        out += gumbo_normalized_tagname(frame.node->v.element.tag);
        out += '>';
      }
      if (frame.kept && frame.node->v.element.tag == GUMBO_TAG_A) --open_links;
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children.data[frame.next_child++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: append_escaped(out, child->v.text.text, false); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& element = child->v.element;
        if (policy.drops_foreign_content && element.tag_namespace != GUMBO_NAMESPACE_HTML) break;
        // Elements the parser does not know have no name of their own here, so none is kept.
        const std::string_view name =
            element.tag == GUMBO_TAG_UNKNOWN ? "" : gumbo_normalized_tagname(element.tag);
        if (policy.drops_with_content(name)) break;
        const bool kept = child->type == GUMBO_NODE_ELEMENT && !name.empty() && policy.keeps_element(name) &&
                          !(element.tag == GUMBO_TAG_A && open_links > 0);
        if (kept && element.tag == GUMBO_TAG_A) ++open_links;
        if (kept) {
          open_tag(out, element, name, policy);
          // The parser drops a line break right after <pre>: one that was there stays.
          if (element.tag == GUMBO_TAG_PRE && element.children.length > 0) {
            const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n')
              out += '\n';
          }
        }
        stack.push_back({child, 0, kept});
        break;
      }
      default:  // comments, and no document node below the root
        break;
    }
  }
  return out;
}

struct OutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

using ParsedFragment = std::unique_ptr<GumboOutput, OutputDeleter>;

// `raw` parsed as the content of a div, after bound_open_elements.
ParsedFragment parse_fragment(std::string_view raw, bool drop_noscript) {
  const std::string bounded = bound_open_elements(raw, drop_noscript);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the parser would otherwise copy its stack at every error
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  ParsedFragment output(gumbo_parse_with_options(&options, bounded.data(), bounded.size()));
  if (!output) throw Error("the HTML parser failed");
  return output;
}

}  // namespace

UrlReading read_url(std::string_view value) {
  std::size_t begin = 0, end = value.size();
  while (begin < end && static_cast<unsigned char>(value[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 0x20) --end;
  std::string url;
  url.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (value[i] != '\t' && value[i] != '\n' && value[i] != '\r') url += value[i];
  if (url.empty() || !ascii_alpha(url[0])) return {"", std::move(url)};
  std::size_t i = 1;
  while (i < url.size() &&
         (ascii_alpha(url[i]) || ascii_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  if (i == url.size() || url[i] != ':') return {"", std::move(url)};
  return {ascii_lower(std::string_view(url).substr(0, i)), url.substr(i + 1)};
}

std::string bound_for_parser(std::string_view raw, bool drop_noscript) {
  return bound_open_elements(raw, drop_noscript);
}

std::string sanitize_html(std::string_view raw, const HtmlPolicy& policy) {
  if (text::strip(raw).empty()) return "";
  return serialise(parse_fragment(raw, policy.drops_with_content("noscript"))->root, policy);
}

std::vector<std::string> link_hrefs(std::string_view html) {
  std::vector<std::string> out;
  if (text::strip(html).empty()) return out;
  const ParsedFragment parsed = parse_fragment(html, false);
  std::vector<const GumboNode*> stack{parsed->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_A && element.tag_namespace == GUMBO_NAMESPACE_HTML)
      if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) out.emplace_back(href->value);
    // Children pushed last first, so that they are taken in document order.
    for (unsigned i = element.children.length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
  }
  return out;
}

std::string sanitize_signature_html(std::string_view raw) { return sanitize_html(raw, OPERATOR_POLICY); }

}  // namespace vokmar::core::mail
