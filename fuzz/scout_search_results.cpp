// The scout's search side on outside input: search results (link, title, snippet) filed into
// candidate companies through the result filters, and the model's answer to a query round.
// Whatever comes in, nothing crashes; every candidate has a domain that is neither empty nor
// blacklisted, a name and an origin with a scheme; one candidate per registrable domain; the
// counters only grow. The quick paths of the filters give what the plain reading gives: the
// domain, the document test and the origin as from a full split of the link, the listing test as
// the pattern over the folded title; results given up are filed as results only read. The
// accepted queries are trimmed, non-empty, distinct without regard to case, free of the
// social-network markers and at most 40.
//
// Input: lines taken three at a time as link, title and snippet; the whole input is also read as
// a model answer.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vokmar/core/scout/collection.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/engine_constants.h"
#include "vokmar/core/scout/queries.h"
#include "vokmar/core/scout/result_filters.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

void require(bool condition) {
  if (!condition) fail();
}

std::vector<std::string_view> lines(std::string_view input) {
  std::vector<std::string_view> out;
  while (!input.empty()) {
    const std::size_t nl = input.find('\n');
    out.push_back(input.substr(0, nl));
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  return out;
}

using namespace vokmar::core;

// The filters read the slow way: every link split in full, every title folded for the pattern.
std::string reference_domain(std::string_view link) {
  const std::string u = text::lower(text::strip(link));
  if (u.empty()) return {};
  const std::optional<url::SplitResult> split = url::urlsplit(u);
  if (!split) return {};
  std::string_view host = split->netloc.empty() ? std::string_view(u).substr(0, u.find('/')) : split->netloc;
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return scout::normalize_domain(host.substr(0, host.find(':')));
}

bool reference_document(std::string_view link, std::string_view title) {
  const std::optional<url::SplitResult> split = url::urlsplit(text::strip(link));
  if (!split) return false;
  const std::string path = text::lower(split->path);
  for (std::string_view extension : scout::_DOCUMENT_EXTENSIONS)
    if (path.ends_with(extension)) return true;
  try {
    return scout::document_title_pattern().match(title).has_value();
  } catch (const text::regex::RegexLimitError&) {
    return false;
  }
}

std::string reference_origin(std::string_view link, std::string_view domain) {
  const std::optional<url::SplitResult> split = url::urlsplit(text::strip(link));
  if (!split || split->netloc.empty()) return "https://" + std::string(domain);
  return (split->scheme.empty() ? std::string("https") : split->scheme) + "://" + split->netloc;
}

bool reference_listing(std::string_view title) {
  try {
    return scout::listing_title_pattern().search(text::fold_token(title)).has_value();
  } catch (const text::regex::RegexLimitError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<scout::SearchResult> results;
  const std::vector<std::string_view> parts = lines(input);
  for (std::size_t i = 0; i < parts.size(); i += 3) {
    scout::SearchResult r;
    r.url = std::string(parts[i]);
    if (i + 1 < parts.size()) r.title = std::string(parts[i + 1]);
    if (i + 2 < parts.size()) r.snippet = std::string(parts[i + 2]);
    const std::string domain = scout::domain_of_url(r.url);
    require(domain == reference_domain(r.url));
    require(scout::_is_document_result(r.url, r.title) == reference_document(r.url, r.title));
    require(scout::_is_listing_title(r.title) == reference_listing(r.title));
    require(scout::candidate_origin(r.url, domain) == reference_origin(r.url, domain));
    (void)scout::_origin_from_url(r.url);
    require(!scout::_company_name_from_title(r.title, "acme.it").empty());
    results.push_back(std::move(r));
  }

  scout::_SearchState state;
  const std::unordered_set<std::string> excluded = {"acme.it", "shop.zambrin.it"};
  const int added = scout::_file_results(state, results, excluded);
  require(added == static_cast<int>(state.pending.size()));
  require(state.n_excluded_known + added <= static_cast<int>(state.seen_domains.size()));
  require(state.n_skipped_listing + static_cast<int>(state.seen_domains.size()) <= static_cast<int>(results.size()));
  std::set<std::string> companies;
  for (const scout::CandidateCompany& c : state.pending) {
    require(!c.domain.empty() && !scout::_is_blacklisted(c.domain));
    require(!c.name.empty());
    require(c.url.find("://") != std::string::npos && c.url.find("://") > 0);
    require(companies.insert(scout::registrable_domain(c.domain)).second);
    require(!excluded.contains(c.domain) && !excluded.contains(scout::registrable_domain(c.domain)));
  }
  // Results given up are filed into the same candidates.
  {
    scout::_SearchState given_up;
    std::vector<scout::SearchResult> copy = results;
    require(scout::_file_results(given_up, std::move(copy), excluded) == added);
    require(given_up.pending == state.pending);
  }
  // The same page again adds nothing: every company is seen already.
  require(scout::_file_results(state, results, excluded) == 0);

  const std::unordered_set<std::string> known = {"dentisti torino"};
  const std::vector<std::string> queries = scout::_parse_queries(input, &known);
  require(queries.size() <= static_cast<std::size_t>(scout::_QUERIES_MAX));
  std::unordered_set<std::string> keys = known;
  for (const std::string& q : queries) {
    require(!q.empty() && text::strip(q) == q);
    const std::string key = text::lower(q);
    require(keys.insert(key).second);
    for (std::string_view marker : scout::_FORBIDDEN_QUERY_MARKERS) require(key.find(marker) == std::string::npos);
  }
  return 0;
}
