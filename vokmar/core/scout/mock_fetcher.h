#pragma once
// The page fetcher of dry runs: no network, two made-up pages of the requested site carrying a
// generic mailbox with a telephone and one named person. When the site's domain is one the
// extraction discards as an example or service domain, the pages use a demo company domain.

#include <array>
#include <string_view>
#include <vector>

#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// Substrings of a domain that make it unusable for made-up addresses: between them they cover
// every domain of FAKE_DOMAINS (the example domains, the error-monitoring service's two, the site
// builder's asset domain and the structured-data vocabulary's).
inline constexpr std::array<std::string_view, 4> _MOCK_UNUSABLE_MARKERS = {"example", "sentry", "wixstatic",
                                                                          "schema.org"};
// The demo company's domain, used in place of an unusable one.
inline constexpr std::string_view _MOCK_FALLBACK_DOMAIN = "officine-zambrin.it";

class MockFetcher final : public PageFetcher {
 public:
  // The home page, then the contacts page, cut to `max_pages`; `options` is ignored and the stop
  // predicate never called. Throws ValueError for an address the URL splitter refuses.
  boost::asio::awaitable<std::vector<FetchedPage>> fetch_pages(std::string base_url, int max_pages,
                                                               FetchOptions options = {}) override;
};

// The pages MockFetcher gives, built at once.
std::vector<FetchedPage> mock_pages(std::string_view base_url, int max_pages);

}  // namespace vokmar::core::scout
