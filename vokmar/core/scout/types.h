#pragma once
// The scout's shared records and ports: companies found by web search, pages read from their
// sites, contacts extracted from them, the per-domain memory of an earlier reading, and the
// parameters and progress of a scout run; the page fetcher, the domain cache and an enrichment
// service are ports the caller injects.
//
// The records are plain values without checks; an empty text stands for a missing value. Fields
// are in construction order, so `ScoutParams{"text"}` leaves every other field at its default.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vokmar::core::scout {

// A company found by web search, before extraction.
struct CandidateCompany {
  std::string name;
  std::string domain;  // canonical domain (normalize_domain), the company's key within a run
  std::string url;     // the site's base address: scheme and host of the search result
  std::string snippet;

  bool operator==(const CandidateCompany&) const = default;
};

// A public contact extracted from a company's official site.
struct ExtractedContact {
  std::string company_name;
  std::string website;
  std::string full_name;
  std::string role;
  std::string email;  // normal form: lower case, no "mailto:", query or fragment
  std::string email_kind = "generic";  // "generic", "personal" or "pec"
  std::string phone;
  std::string source_url;  // the page the address was read on
  int confidence = 50;

  bool operator==(const ExtractedContact&) const = default;
};

// A page downloaded from an official site. It counts as read only with status 200 and HTML.
struct FetchedPage {
  std::string url;  // the final address after redirects
  int status = 0;
  std::string html;  // decoded to text; never passed to the language model

  bool operator==(const FetchedPage&) const = default;
};

// What an earlier reading of a site found: the pages it read (never markup, names or addresses)
// and whether they gave a contact. Immutable once built.
class DomainCacheEntry {
 public:
  DomainCacheEntry(std::string domain, std::vector<std::string> page_urls, bool had_contacts)
      : domain_(std::move(domain)), page_urls_(std::move(page_urls)), had_contacts_(had_contacts) {}

  const std::string& domain() const noexcept { return domain_; }
  const std::vector<std::string>& page_urls() const noexcept { return page_urls_; }
  bool had_contacts() const noexcept { return had_contacts_; }

  bool operator==(const DomainCacheEntry&) const = default;

 private:
  std::string domain_;
  std::vector<std::string> page_urls_;
  bool had_contacts_;
};

// The parameters of a scout run.
struct ScoutParams {
  std::string query_text;
  std::string target_role;
  std::string zone;
  int max_companies = 25;
  int max_pages_per_site = 6;
  int concurrency = 6;
  std::set<std::string> exclude_domains;
  std::string target_kind = "companies";  // "companies" or "people"
  int target_people = 0;

  bool operator==(const ScoutParams&) const = default;
};

// A run works in people mode only when it asks for people and for at least one person.
inline bool people_mode(const ScoutParams& params) noexcept {
  return params.target_kind == "people" && params.target_people > 0;
}

// The progress of a scout run. `stage` is "queries", "search", "extract" or "done".
struct ScoutProgress {
  std::string stage;
  std::string message;
  int companies_done = 0;
  int companies_total = 0;
  int contacts_found = 0;
  int people_found = 0;

  bool operator==(const ScoutProgress&) const = default;
};

// Answers true once the pages read so far have given enough; called after every page.
using ShouldStop = std::function<bool(const std::vector<FetchedPage>&)>;

// True once the operator asked the run to stop. Tested, never waited on.
using StopRequested = std::function<bool()>;

struct FetchOptions {
  std::vector<std::string> known_urls;  // pages an earlier reading of the domain found useful
  ShouldStop should_stop;               // empty: none
  // Tested before every request of the visit, whatever the answer before it: once true, no
  // further request starts (the one in flight finishes) and the pages read are returned.
  StopRequested stop_requested;  // empty: none
};

// Downloads the pages of an official site: at most `max_pages` (none for 0 or below), in the
// order read, the known pages first; honours robots rules and pauses between requests. Must
// accept concurrent calls for different sites.
class PageFetcher {
 public:
  virtual ~PageFetcher() = default;
  virtual boost::asio::awaitable<std::vector<FetchedPage>> fetch_pages(std::string base_url, int max_pages,
                                                                       FetchOptions options = {}) = 0;
};

// The per-domain cache, keyed by the canonical domain.
class DomainCachePort {
 public:
  virtual ~DomainCachePort() = default;
  // The entry of the domain; none when there is none or it has expired.
  virtual boost::asio::awaitable<std::optional<DomainCacheEntry>> get(std::string domain) = 0;
  // Records the entry of entry.domain(), replacing an earlier one.
  virtual boost::asio::awaitable<void> put(DomainCacheEntry entry) = 0;
};

// A seam for a future outside service that enriches the contacts of a company.
class EnrichmentProvider {
 public:
  virtual ~EnrichmentProvider() = default;
  virtual boost::asio::awaitable<std::vector<ExtractedContact>> enrich(CandidateCompany company) = 0;
};

}  // namespace vokmar::core::scout
