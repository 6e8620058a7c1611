// The cleaner of operator HTML (signatures, rich mail bodies). Whatever comes in, what comes out,
// parsed again as a browser would, holds only allowed elements and attributes, no comment, only
// links and images with an allowed scheme or none, rel on every link; and it is valid UTF-8 when
// the input was.
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The scheme a browser would see, "" for a relative address.
std::string scheme_of(std::string_view value) {
  std::string url;
  for (unsigned char c : value)
    if (c != '\t' && c != '\n' && c != '\r') url += static_cast<char>(c);
  std::size_t b = 0;
  while (b < url.size() && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  url.erase(0, b);
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return "";
  }
  return lower_ascii(url.substr(0, colon));
}

void check_tree(const GumboNode* root) {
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
      static constexpr std::string_view kTags[] = {"a", "b", "br", "div", "em", "i", "img", "p", "s", "span", "strong", "u"};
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
        const bool allowed = (tag == "a" && (name == "href" || name == "title")) ||
                             (tag == "img" && (name == "src" || name == "alt" || name == "width" || name == "height"));
        if (!allowed) fail();
        if (name == "href" || name == "src") {
          const std::string scheme = scheme_of(a->value);
          if (!(scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "cid")) fail();
        }
      }
      if (tag == "a" && !has_rel) fail();
    }
    first = false;
    for (unsigned i = 0; i < e.children.length; ++i) todo.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = vokmar::core::mail::sanitize_signature_html(raw);
  if (vokmar::core::text::is_valid_utf8(raw) && !vokmar::core::text::is_valid_utf8(cleaned)) fail();
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  options.fragment_context = GUMBO_TAG_DIV;
  GumboOutput* output = gumbo_parse_with_options(&options, cleaned.data(), cleaned.size());
  check_tree(output->root);
  gumbo_destroy_output(&options, output);
  return 0;
}
