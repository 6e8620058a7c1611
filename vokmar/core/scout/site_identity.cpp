#include "vokmar/core/scout/site_identity.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "vokmar/core/scout/company_names.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/recognition.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

namespace regex = text::regex;

namespace {

const regex::Regex& meta_start_pattern() {
  static const regex::Regex re(R"(<meta\b)", regex::kIgnoreCase);
  return re;
}
const regex::Regex& og_site_name_pattern() {
  static const regex::Regex re(R"(\b(?:property|name)\s*=\s*["']?\s*og:site_name\s*["']?)", regex::kIgnoreCase);
  return re;
}
const regex::Regex& meta_content_pattern() {
  static const regex::Regex re(R"re(\bcontent\s*=\s*(?:"([^"]*)"|'([^']*)'))re", regex::kIgnoreCase);
  return re;
}

struct Candidate {
  int force;
  int source;
  int order;
  std::string text;
};

}  // namespace

int _identity_strength(std::string_view candidate, std::string_view label) {
  if (_matches_domain(candidate, label) || _has_company_suffix(candidate)) return _STRENGTH_STRONG;
  if (text::split(candidate).size() <= 4 && !place_tagline_pattern().search(candidate)) return _STRENGTH_PLAIN;
  return _STRENGTH_WEAK;
}

bool _org_is_verified(const _StructuredOrg& org, std::string_view site_domain) {
  if (registrable_domain(site_domain).empty()) return false;
  for (const std::string& hint : org.domain_hints)
    if (_same_site_domain(hint, site_domain)) return true;
  return false;
}

std::string _og_site_name(std::string_view html) {
  // A meta tag runs to the first ">" after "<meta"; without one, no later tag can close either.
  std::size_t pos = 0;
  while (pos < html.size()) {
    const auto start = meta_start_pattern().search(html, pos);
    if (!start) break;
    const std::size_t tag_end = html.find('>', start->end());
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = html.substr(start->start(), tag_end + 1 - start->start());
    pos = tag_end + 1;
    if (!og_site_name_pattern().search(tag)) continue;
    const auto content = meta_content_pattern().search(tag);
    if (!content) continue;
    if (!content->group(1).empty()) return _clean_candidate(content->group(1));
    if (!content->group(2).empty()) return _clean_candidate(content->group(2));
    return _clean_candidate("");
  }
  return "";
}

std::size_t _page_path_length(std::string_view url) {
  const auto parts = url::urlsplit(text::strip(url));
  if (!parts) return text::length(url);
  std::string_view path = parts->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return text::length(path);
}

std::string site_identity(const std::vector<FetchedPage>& pages, const CandidateCompany& company) {
  ParsedPages parsed;
  for (const FetchedPage& page : pages)
    if (page.status == 200 && !page.html.empty()) parsed.emplace_back(page, _structured_data(page.html));
  return _site_identity_from(parsed, company);
}

std::string _site_identity_from(const ParsedPages& parsed, const CandidateCompany& company) {
  std::vector<const std::pair<FetchedPage, _StructuredData>*> ordered;
  for (const auto& pair : parsed) ordered.push_back(&pair);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return _page_path_length(a->first.url) < _page_path_length(b->first.url);
  });
  const std::string label = registrable_label(company.domain);
  std::vector<Candidate> candidates;
  const auto propose = [&](int source, const std::string& text, std::optional<int> strength) {
    if (text.empty() || !_acceptable_identity(text, label)) return;
    const int force = strength ? *strength : _identity_strength(text, label);
    candidates.push_back(Candidate{force, source, static_cast<int>(candidates.size()), text});
  };

  for (const auto* pair : ordered) {
    for (const _StructuredOrg& org : pair->second.orgs) {
      const std::string name = _clean_candidate(org.name);
      if (_org_is_verified(org, company.domain))
        propose(_SOURCE_JSONLD, name, _STRENGTH_VERIFIED);
      else if (!org.third_party)
        propose(_SOURCE_JSONLD, name, std::nullopt);
    }
  }
  for (const auto* pair : ordered) {
    const std::string site_name = _og_site_name(pair->first.html);
    if (!site_name.empty()) propose(_SOURCE_OG, _best_segment(site_name, label), std::nullopt);
  }
  for (const auto* pair : ordered) {
    if (!_title_content(pair->first.html)) continue;
    propose(_SOURCE_TITLE, _name_from_title(pair->first.html, label), std::nullopt);
    break;
  }
  propose(_SOURCE_RESULT, _clean_candidate(company.name), std::nullopt);

  if (candidates.empty()) return _name_from_domain(company.domain);
  const auto best = std::max_element(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::make_tuple(a.force, -a.source, -a.order) < std::make_tuple(b.force, -b.source, -b.order);
  });
  return best->text;
}

}  // namespace vokmar::core::scout
