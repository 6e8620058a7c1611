// The cleaner of HTML under both its policies. Whatever comes in, what comes out, parsed again
// as a browser would, is valid UTF-8 (when the input was, for operator HTML; always, for received
// mail) and holds:
// - operator HTML: only allowed elements and attributes, no comment, only links and images with an
//   allowed scheme or none, rel on every link;
// - received mail: no element that runs script, frames, forms or foreign content, no comment, no
//   event handler or namespaced attribute, links only to http(s)://... or mailto:, images only
//   inline raster data, styles without URL, script or escape, rel on every link. The output is
//   cleaned and checked once more, so markup that reads differently the second time (how a
//   disagreement between parsers slips script through) is caught there.
#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/mail/received_html.h"
#include "vokmar/core/mail/sanitize.h"
#include "vokmar/core/text/text.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The address as a browser reads it: tabs and line breaks removed, controls and spaces at the
// ends dropped.
std::string browser_url(std::string_view value) {
  std::string url;
  for (unsigned char c : value)
    if (c != '\t' && c != '\n' && c != '\r') url += static_cast<char>(c);
  std::size_t b = 0, e = url.size();
  while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
  return url.substr(b, e - b);
}

// The scheme a browser would see, "" for a relative address.
std::string scheme_of(std::string_view value) {
  const std::string url = browser_url(value);
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return "";
  }
  return lower_ascii(url.substr(0, colon));
}

void check_operator_tree(const GumboNode* root) {
  std::vector<const GumboNode*> todo(1, root);
  bool first = true;
  while (!todo.empty()) {
    const GumboNode* node = todo.back();
    todo.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) fail();
    if (node->type == GUMBO_NODE_TEMPLATE) fail();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& e = node->v.element;
    if (!first) {
      const std::string_view tag = gumbo_normalized_tagname(e.tag);
      static constexpr std::string_view kTags[] = {"a",   "b", "br", "div",  "em",     "i",
                                                   "img", "p", "s",  "span", "strong", "u"};
      bool ok = false;
      for (auto t : kTags) ok = ok || (tag == t && e.tag_namespace == GUMBO_NAMESPACE_HTML);
      // The parser adds tbody-like wrappers only inside tables, which never come out.
      if (!ok) fail();
      bool has_rel = false;
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        const std::string_view name = a->name;
        if (tag == "a" && name == "rel") {
          has_rel = std::string_view(a->value) == "noopener noreferrer";
          continue;
        }
        const bool allowed =
            (tag == "a" && (name == "href" || name == "title")) ||
            (tag == "img" && (name == "src" || name == "alt" || name == "width" || name == "height"));
        if (!allowed) fail();
        if (name == "href" || name == "src") {
          const std::string scheme = scheme_of(a->value);
          if (!(scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto" ||
                scheme == "cid"))
            fail();
        }
      }
      if (tag == "a" && !has_rel) fail();
    }
    first = false;
    for (unsigned i = 0; i < e.children.length; ++i)
      todo.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool safe_link(std::string_view value) {
  const std::string url = lower_ascii(browser_url(value));
  if (starts_with(url, "mailto:")) return true;
  std::string_view rest;
  if (starts_with(url, "https:"))
    rest = std::string_view(url).substr(6);
  else if (starts_with(url, "http:"))
    rest = std::string_view(url).substr(5);
  else
    return false;
  return rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') && (rest[1] == '/' || rest[1] == '\\');
}

bool inline_raster(std::string_view value) {
  std::string url = lower_ascii(browser_url(value));
  if (!starts_with(url, "data:")) return false;
  url.erase(0, 5);
  const std::size_t comma = url.find(',');
  if (comma == std::string::npos) return false;
  std::string type = url.substr(0, std::min(comma, url.find(';')));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t' || type.front() == '\n' ||
                           type.front() == '\r' || type.front() == '\f'))
    type.erase(0, 1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t' || type.back() == '\n' ||
                           type.back() == '\r' || type.back() == '\f'))
    type.pop_back();
  for (std::string_view t : {"image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp", "image/bmp"})
    if (type == t) return true;
  return false;
}

bool forbidden_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_UNKNOWN: return true;
    default: return false;
  }
}

void check_received_tree(const GumboNode* root) {
  std::vector<const GumboNode*> todo(1, root);
  bool first = true;
  while (!todo.empty()) {
    const GumboNode* node = todo.back();
    todo.pop_back();
    if (node->type == GUMBO_NODE_COMMENT || node->type == GUMBO_NODE_TEMPLATE) fail();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& e = node->v.element;
    if (!first) {
      if (e.tag_namespace != GUMBO_NAMESPACE_HTML || forbidden_tag(e.tag)) fail();
      bool has_rel = false;
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        const std::string name = lower_ascii(a->name);
        const std::string_view value = a->value;
        if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE || name.find(':') != std::string::npos) fail();
        if (starts_with(name, "on") || name == "srcdoc" || name == "formaction" || name == "xmlns" ||
            name == "srcset" || name == "poster" || name == "action" || name == "id" || name == "class")
          fail();
        if (name == "href" && !safe_link(value)) fail();
        if ((name == "src" || name == "background") && !inline_raster(value)) fail();
        if (name == "style") {
          const std::string lower = lower_ascii(value);
          for (std::string_view token : {"url(", "image-set(", "src(", "expression(", "@import", "behavior",
                                         "-moz-binding", "\\", "/*", "*/"})
            if (lower.find(token) != std::string::npos) fail();
        }
        if (name == "rel") has_rel = e.tag == GUMBO_TAG_A && value == "noopener noreferrer";
      }
      if (e.tag == GUMBO_TAG_A && !has_rel) fail();
    }
    first = false;
    for (unsigned i = 0; i < e.children.length; ++i)
      todo.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
}

// `html` parsed as the cleaner parses, checked by `check`.
void parse_and_check(const std::string& html, void (*check)(const GumboNode*)) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  options.fragment_context = GUMBO_TAG_DIV;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  check(output->root);
  gumbo_destroy_output(&options, output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = mail::sanitize_signature_html(raw);
  if (text::is_valid_utf8(raw) && !text::is_valid_utf8(cleaned)) fail();
  parse_and_check(cleaned, check_operator_tree);

  const std::string received = mail::sanitize_received_html(raw);
  if (!text::is_valid_utf8(received)) fail();
  parse_and_check(received, check_received_tree);
  // The tree the parser builds from the output may differ from the first one (a heading inside
  // a link inside a heading is read as two headings), never by what it lets through.
  parse_and_check(mail::sanitize_received_html(received), check_received_tree);
  return 0;
}
