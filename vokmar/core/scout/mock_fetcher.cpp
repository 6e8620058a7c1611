/*
 * Builds up to two fixed HTML pages for a requested site without touching the network. fetch_pages
 * hands its arguments to mock_pages, which gets the domain from demo_domain and writes it into the
 * page addresses and mail links. No state is kept between calls, so equal input gives equal pages.
 */
#include "vokmar/core/scout/mock_fetcher.h"

#include <algorithm>
#include <string>

#include "vokmar/core/scout/links.h"

namespace vokmar::core::scout {

namespace {

std::string demo_domain(std::string_view base_url) {
  std::string domain = _normalize_base(base_url).domain;
  // The match is by substring anywhere in the domain, so cdn.sentry-cdn.com is caught by "sentry"
  // and replaced.
  const bool unusable = std::any_of(_MOCK_UNUSABLE_MARKERS.begin(), _MOCK_UNUSABLE_MARKERS.end(),
                                    [&](std::string_view marker) { return domain.find(marker) != std::string::npos; });
  if (domain.empty() || unusable) domain = _MOCK_FALLBACK_DOMAIN;
  return domain;
}

}  // namespace

std::vector<FetchedPage> mock_pages(std::string_view base_url, int max_pages) {
  // Returns before the address is read, so with no budget even an address the splitter refuses
  // gives an empty list, not an exception.
  if (max_pages <= 0) return {};
  const std::string d = demo_domain(base_url);
  std::vector<FetchedPage> pages;
  pages.push_back(FetchedPage{"https://" + d + "/", 200,
                              "<html><body><h1>Azienda demo</h1><p>Scrivici: <a href=\"mailto:info@" + d +
                                  "\">info@" + d +
                                  "</a></p><p><a href=\"tel:+39 02 1234 5678\">+39 02 1234 5678</a></p></body></html>"});
  if (max_pages >= 2)
    pages.push_back(FetchedPage{"https://" + d + "/contatti", 200,
                                "<html><body><h2>Il nostro team</h2><p>Elio Zambrin \u2014 Titolare \u2014 "
                                "<a href=\"mailto:elio.zambrin@" +
                                    d + "\">scrivimi</a></p></body></html>"});
  return pages;
}

// The coroutine frame owns base_url, so the view mock_pages takes stays valid even when the
// awaitable is started later.
boost::asio::awaitable<std::vector<FetchedPage>> MockFetcher::fetch_pages(std::string base_url, int max_pages,
                                                                          FetchOptions) {
  co_return mock_pages(base_url, max_pages);
}

}  // namespace vokmar::core::scout
