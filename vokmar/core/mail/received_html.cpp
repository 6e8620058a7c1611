#include "vokmar/core/mail/received_html.h"

#include <algorithm>
#include <array>
#include <optional>

#include "vokmar/core/mail/sanitize.h"

namespace vokmar::core::mail {
namespace {

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(names[i - 1] < names[i])) return false;
  return true;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name);
}

constexpr auto KEPT_ELEMENTS = std::to_array<std::string_view>(
    {"a",          "abbr", "address", "article", "aside",   "b",     "bdi",        "bdo",      "big",
     "blockquote", "br",   "caption", "center",  "cite",    "code",  "col",        "colgroup", "dd",
     "del",        "dfn",  "div",     "dl",      "dt",      "em",    "figcaption", "figure",   "font",
     "footer",     "h1",   "h2",      "h3",      "h4",      "h5",    "h6",         "header",   "hr",
     "i",          "img",  "ins",     "kbd",     "li",      "main",  "mark",       "ol",       "p",
     "pre",        "q",    "s",       "samp",    "section", "small", "span",       "strike",   "strong",
     "sub",        "sup",  "table",   "tbody",   "td",      "tfoot", "th",         "thead",    "time",
     "tr",         "tt",   "u",       "ul",      "var"});
static_assert(sorted(KEPT_ELEMENTS));

constexpr auto DROPPED_WITH_CONTENT = std::to_array<std::string_view>(
    {"applet",  "audio",    "base",     "button", "canvas",   "datalist", "dialog", "embed",  "form",
     "frame",   "frameset", "head",     "iframe", "input",    "keygen",   "link",   "math",   "meta",
     "noembed", "noframes", "noscript", "object", "optgroup", "option",   "param",  "portal", "script",
     "select",  "source",   "style",    "svg",    "template", "textarea", "title",  "track",  "video"});
static_assert(sorted(DROPPED_WITH_CONTENT));

bool keeps(std::string_view name) { return listed(KEPT_ELEMENTS, name); }
bool drops(std::string_view name) { return listed(DROPPED_WITH_CONTENT, name); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Attributes that only shape how a kept element looks, on any element.
bool presentation_attribute(std::string_view name) {
  return one_of(name, {"align", "valign", "width", "height", "bgcolor", "border", "dir", "lang", "title"});
}

bool element_attribute(std::string_view element, std::string_view name) {
  if (element == "img") return one_of(name, {"alt", "hspace", "vspace"});
  if (element == "table") return one_of(name, {"cellpadding", "cellspacing", "summary", "frame", "rules"});
  if (element == "td" || element == "th")
    return one_of(name, {"colspan", "rowspan", "nowrap", "scope", "abbr"});
  if (element == "col" || element == "colgroup") return name == "span";
  if (element == "ol") return one_of(name, {"start", "type", "reversed"});
  if (element == "ul") return name == "type";
  if (element == "li") return one_of(name, {"type", "value"});
  if (element == "font") return one_of(name, {"color", "face", "size"});
  if (element == "hr") return one_of(name, {"size", "noshade", "color"});
  return false;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A link the browser follows to another site or to a mail program. "http:" not followed by two
// slashes (a backslash counts as one) is read relative to the page's own address.
bool link_allowed(std::string_view value) {
  const UrlReading url = read_url(value);
  if (url.scheme == "mailto") return true;
  if (url.scheme != "http" && url.scheme != "https") return false;
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  return url.rest.size() >= 2 && slash(url.rest[0]) && slash(url.rest[1]);
}

// An image carried inside the mail: a data: address of a raster type, its type read as a
// browser's data: address reading finds it (up to the comma, white space around it ignored,
// parameters after ';' aside).
bool inline_image(std::string_view value) {
  const UrlReading url = read_url(value);
  if (url.scheme != "data") return false;
  const std::size_t comma = url.rest.find(',');
  if (comma == std::string::npos) return false;
  std::string_view type = std::string_view(url.rest).substr(0, comma);
  type = trim_ascii_space(type.substr(0, type.find(';')));
  return one_of(ascii_lower(type),
                {"image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp", "image/bmp"});
}

std::optional<std::string> received_attribute(std::string_view element, std::string_view name,
                                              std::string_view value) {
  if (name == "style") {
    std::string style = received_style(value);
    if (style.empty()) return std::nullopt;
    return style;
  }
  if (element == "a" && name == "href") {
    if (!link_allowed(value)) return std::nullopt;
    return std::string(value);
  }
  if ((element == "img" && name == "src") ||
      (name == "background" && one_of(element, {"table", "td", "th", "tr", "tbody", "thead", "tfoot"}))) {
    if (!inline_image(value)) return std::nullopt;
    return std::string(value);
  }
  if (presentation_attribute(name) || element_attribute(element, name)) return std::string(value);
  return std::nullopt;
}

constexpr HtmlPolicy RECEIVED_POLICY{keeps, drops, true, received_attribute};

// A declaration that can fetch, run or hide something: a URL or image function, a legacy script
// hook, an import, or spelling a browser would read differently from this check (escapes,
// comments).
bool dangerous_declaration(std::string_view declaration) {
  const std::string lower = ascii_lower(declaration);
  for (const std::string_view token :
       {"url(", "image-set(", "src(", "expression(", "@import", "behavior", "-moz-binding", "\\", "/*", "*/"})
    if (lower.find(token) != std::string::npos) return true;
  return false;
}

// A declaration that lifts the element out of the mail's own box: positioned against the page
// (anything but static or relative), or stacked above it. A mail could lay a link over the
// application's screen with it.
bool overlay_declaration(std::string_view declaration) {
  const std::size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string property = ascii_lower(trim_ascii_space(declaration.substr(0, colon)));
  if (property == "z-index") return true;
  if (property != "position") return false;
  std::string value = ascii_lower(trim_ascii_space(declaration.substr(colon + 1)));
  if (const std::size_t bang = value.find('!'); bang != std::string::npos)
    value = std::string(trim_ascii_space(std::string_view(value).substr(0, bang)));
  return value != "static" && value != "relative";
}

}  // namespace

std::string received_style(std::string_view style) {
  std::string out;
  const auto keep = [&](std::string_view declaration) {
    declaration = trim_ascii_space(declaration);
    if (declaration.empty() || dangerous_declaration(declaration) || overlay_declaration(declaration)) return;
    if (!out.empty()) out += "; ";
    out += declaration;
  };
  // Declarations end at a ';' outside quotes and parentheses.
  char quote = 0;
  std::size_t depth = 0, start = 0;
  for (std::size_t i = 0; i < style.size(); ++i) {
    const char c = style[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth) --depth;
    } else if (c == ';' && depth == 0) {
      keep(style.substr(start, i - start));
      start = i + 1;
    }
  }
  keep(style.substr(start));
  // Joined, the kept ones still hold nothing of the above (no token holds "; ").
  return dangerous_declaration(out) ? std::string() : out;
}

std::string sanitize_received_html(std::string_view raw) { return sanitize_html(raw, RECEIVED_POLICY); }

}  // namespace vokmar::core::mail
