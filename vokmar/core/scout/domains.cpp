#include "vokmar/core/scout/domains.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

const std::set<std::string, std::less<>> SECOND_LEVEL_SUFFIX_LABELS = {
    "ac", "biz", "co", "com", "edu", "gob", "gov", "ne", "net", "nom", "or", "org"};

const std::set<std::string, std::less<>> HOSTED_PLATFORM_DOMAINS = {
    "altervista.org",   "blogspot.com",     "blogspot.it",   "business.site",  "carrd.co",
    "firebaseapp.com",  "github.io",        "gitlab.io",     "godaddysites.com", "herokuapp.com",
    "ilcannocchiale.it", "jimdofree.com",   "jimdosite.com", "myshopify.com",  "netlify.app",
    "over-blog.com",    "pages.dev",        "splinder.com",  "squarespace.com", "strikingly.com",
    "tumblr.com",       "vercel.app",       "web.app",       "webflow.io",     "webnode.com",
    "webnode.it",       "weebly.com",       "wixsite.com",   "wordpress.com",
};

namespace {

std::string join(const std::vector<std::string_view>& labels, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < labels.size(); ++i) {
    if (i > from) out += '.';
    out += labels[i];
  }
  return out;
}

}  // namespace

std::string normalize_domain(std::string_view domain) {
  std::string out = text::lower(text::strip(domain));
  if (out.starts_with("www.")) out.erase(0, 4);
  return out;
}

namespace {

// The host of a network location: no user information (up to the last "@"), no port.
std::string_view host_of_netloc(std::string_view netloc) {
  if (std::size_t at = netloc.rfind('@'); at != std::string_view::npos) netloc.remove_prefix(at + 1);
  return netloc.substr(0, netloc.find(':'));
}

// Returns `text` itself when `buffer` holds exactly it, a copy otherwise.
std::string own(std::string_view text, std::string& buffer) {
  if (text.data() == buffer.data() && text.size() == buffer.size()) return std::move(buffer);
  return std::string(text);
}

}  // namespace

std::string_view domain_of_plain_netloc(std::string_view netloc, std::string& buffer) {
  // An ASCII host: the canonical form is a view of it unless a letter needs lower-casing.
  std::string_view host = text::strip(host_of_netloc(netloc));
  if (std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    buffer.assign(host);
    for (char& c : buffer)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    host = buffer;
  }
  if (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

std::string_view domain_of_url(std::string_view url, std::string& buffer) {
  const std::string_view trimmed = text::strip(url);
  // The commonest links need no split: the host is in the network location as written.
  if (std::optional<url::WebOrigin> plain = url::plain_web_origin(trimmed))
    return domain_of_plain_netloc(plain->netloc, buffer);
  const std::string u = text::lower(trimmed);
  if (u.empty()) return {};
  std::optional<url::SplitResult> split = url::urlsplit(u);
  if (!split) return {};
  const std::string general = split->netloc.empty() ? u.substr(0, u.find('/')) : std::move(split->netloc);
  buffer = normalize_domain(host_of_netloc(general));
  return buffer;
}

std::string domain_of_url(std::string_view url) {
  std::string buffer;
  return own(domain_of_url(url, buffer), buffer);
}

std::string domain_of_email(std::string_view email) {
  const std::string e = text::lower(text::strip(email));
  std::size_t at = e.find('@');
  if (at == std::string::npos) return {};
  return normalize_domain(std::string_view(e).substr(at + 1));
}

namespace {

// The rule below for a domain without empty labels (no leading, trailing or doubled dot): every
// run of last labels is then a suffix of the text itself, so nothing is split or joined. `n` is
// the number of labels of `v`; the answer is a tail of it.
std::string_view registrable_without_empty_labels(std::string_view v, std::size_t n) {
  if (n <= 2) return v;
  std::array<std::string_view, 5> tail;  // tail[k]: the last k labels (k <= 4 and k <= n)
  std::size_t end = v.size();
  for (std::size_t k = 1; k <= 4 && k <= n; ++k) {
    const std::size_t dot = end == 0 ? std::string_view::npos : v.rfind('.', end - 1);
    tail[k] = dot == std::string_view::npos ? v : v.substr(dot + 1);
    end = dot == std::string_view::npos ? 0 : dot;
  }
  for (std::size_t width : {2u, 3u}) {
    if (n > width && HOSTED_PLATFORM_DOMAINS.contains(tail[width])) return tail[width + 1];
  }
  const std::string_view last = tail[1];
  const std::string_view second = tail[2].substr(0, tail[2].size() - last.size() - 1);
  if (SECOND_LEVEL_SUFFIX_LABELS.contains(second) && text::length(last) == 2) return tail[3];
  if (last == "it" && text::length(second) == 2) return tail[3];
  return tail[2];
}

// Bytes that never change and are never removed when a domain is put in canonical form: ASCII
// other than capital letters and white space.
constexpr std::array<bool, 256> kCanonicalBytes = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x80; ++b)
    table[static_cast<std::size_t>(b)] =
        !(b >= 'A' && b <= 'Z') && b != ' ' && !(b >= '\t' && b <= '\r') && !(b >= 0x1c && b <= 0x1f);
  return table;
}();

// The number of labels of a domain already in canonical form (its own normal form: such bytes
// only, no leading "www.") none of whose labels is empty; 0 for any other text.
std::size_t canonical_label_count(std::string_view domain) {
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.starts_with("www.")) return 0;
  std::size_t labels = 1;
  char previous = 0;
  for (char c : domain) {
    if (!kCanonicalBytes[static_cast<unsigned char>(c)]) return 0;
    if (c == '.') {
      if (previous == '.') return 0;
      ++labels;
    }
    previous = c;
  }
  return labels;
}

std::size_t label_count(std::string_view domain) {
  return static_cast<std::size_t>(std::count(domain.begin(), domain.end(), '.')) + 1;
}

}  // namespace

std::string_view registrable_domain(std::string_view domain, std::string& buffer) {
  if (const std::size_t n = canonical_label_count(domain); n > 0) return registrable_without_empty_labels(domain, n);
  const std::string normal = normalize_domain(domain);
  if (!normal.empty() && normal.front() != '.' && normal.back() != '.' && normal.find("..") == std::string::npos) {
    buffer.assign(registrable_without_empty_labels(normal, label_count(normal)));
    return buffer;
  }
  std::vector<std::string_view> labels;
  std::string_view rest = normal;
  while (true) {
    std::size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    if (!label.empty()) labels.push_back(label);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  buffer = [&] {
    const std::size_t n = labels.size();
    if (n <= 2) return join(labels, 0);
    for (std::size_t width : {2u, 3u}) {
      if (n > width && HOSTED_PLATFORM_DOMAINS.contains(join(labels, n - width))) return join(labels, n - width - 1);
    }
    if (SECOND_LEVEL_SUFFIX_LABELS.contains(labels[n - 2]) && text::length(labels[n - 1]) == 2)
      return join(labels, n - 3);
    if (labels[n - 1] == "it" && text::length(labels[n - 2]) == 2) return join(labels, n - 3);
    return join(labels, n - 2);
  }();
  return buffer;
}

std::string registrable_domain(std::string_view domain) {
  std::string buffer;
  return own(registrable_domain(domain, buffer), buffer);
}

std::string registrable_label(std::string_view domain) {
  std::string registrable = registrable_domain(domain);
  return registrable.substr(0, registrable.find('.'));
}

}  // namespace vokmar::core::scout
