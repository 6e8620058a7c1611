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

std::string domain_of_url(std::string_view url) {
  const std::string_view trimmed = text::strip(url);
  std::string general_host;
  std::string_view host;
  if (std::optional<url::WebOrigin> plain = url::plain_web_origin(trimmed)) {
    // The commonest links need no split: the host is in the network location as written.
    host = plain->netloc;
  } else {
    const std::string u = text::lower(trimmed);
    if (u.empty()) return {};
    std::optional<url::SplitResult> split = url::urlsplit(u);
    if (!split) return {};
    general_host = split->netloc.empty() ? u.substr(0, u.find('/')) : std::move(split->netloc);
    host = general_host;
  }
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return normalize_domain(host.substr(0, host.find(':')));
}

std::string domain_of_email(std::string_view email) {
  const std::string e = text::lower(text::strip(email));
  std::size_t at = e.find('@');
  if (at == std::string::npos) return {};
  return normalize_domain(std::string_view(e).substr(at + 1));
}

namespace {

// The rule below for a domain without empty labels (no leading, trailing or doubled dot): every
// run of last labels is then a suffix of the text itself, so nothing is split or joined.
std::string registrable_without_empty_labels(std::string_view v) {
  const std::size_t n = static_cast<std::size_t>(std::count(v.begin(), v.end(), '.')) + 1;
  if (n <= 2) return std::string(v);
  std::array<std::string_view, 5> tail;  // tail[k]: the last k labels (k <= 4 and k <= n)
  std::size_t end = v.size();
  for (std::size_t k = 1; k <= 4 && k <= n; ++k) {
    const std::size_t dot = end == 0 ? std::string_view::npos : v.rfind('.', end - 1);
    tail[k] = dot == std::string_view::npos ? v : v.substr(dot + 1);
    end = dot == std::string_view::npos ? 0 : dot;
  }
  for (std::size_t width : {2u, 3u}) {
    if (n > width && HOSTED_PLATFORM_DOMAINS.contains(tail[width])) return std::string(tail[width + 1]);
  }
  const std::string_view last = tail[1];
  const std::string_view second = tail[2].substr(0, tail[2].size() - last.size() - 1);
  if (SECOND_LEVEL_SUFFIX_LABELS.contains(second) && text::length(last) == 2) return std::string(tail[3]);
  if (last == "it" && text::length(second) == 2) return std::string(tail[3]);
  return std::string(tail[2]);
}

}  // namespace

namespace {

// A domain already in canonical form (ASCII, lower case, trimmed, no leading "www."): its own
// normal form, no copy needed.
bool is_canonical_ascii(std::string_view domain) {
  if (domain.starts_with("www.")) return false;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z') || c == ' ' || (c >= '\t' && c <= '\r') ||
        (c >= '\x1c' && c <= '\x1f'))
      return false;
  return true;
}

}  // namespace

std::string registrable_domain(std::string_view domain) {
  if (is_canonical_ascii(domain) && !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
      domain.find("..") == std::string_view::npos)
    return registrable_without_empty_labels(domain);
  const std::string normal = normalize_domain(domain);
  if (!normal.empty() && normal.front() != '.' && normal.back() != '.' && normal.find("..") == std::string::npos)
    return registrable_without_empty_labels(normal);
  std::vector<std::string_view> labels;
  std::string_view rest = normal;
  while (true) {
    std::size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    if (!label.empty()) labels.push_back(label);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const std::size_t n = labels.size();
  if (n <= 2) return join(labels, 0);
  for (std::size_t width : {2u, 3u}) {
    if (n > width && HOSTED_PLATFORM_DOMAINS.contains(join(labels, n - width))) return join(labels, n - width - 1);
  }
  if (SECOND_LEVEL_SUFFIX_LABELS.contains(labels[n - 2]) && text::length(labels[n - 1]) == 2) return join(labels, n - 3);
  if (labels[n - 1] == "it" && text::length(labels[n - 2]) == 2) return join(labels, n - 3);
  return join(labels, n - 2);
}

std::string registrable_label(std::string_view domain) {
  std::string registrable = registrable_domain(domain);
  return registrable.substr(0, registrable.find('.'));
}

}  // namespace vokmar::core::scout
