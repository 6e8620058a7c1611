/*
 * Holds the scout's records and ports to their contract. The record tests build values by
 * position, which pins field order and defaults, and compare values that differ in a single field.
 * The port test runs one coroutine over two in-memory implementations, collects a number per step
 * and compares the list once the loop has finished. Its steps depend on their order: the cache is
 * read once before it is filled.
 */
#include "vokmar/core/scout/types.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <map>
#include <type_traits>

namespace vokmar::core::scout {
namespace {

TEST(ScoutRecords, DefaultsOfOptionalFields) {
  // Gives only the two leading fields; the others come from the struct's member initialisers, so
  // changing a default there fails here.
  const ExtractedContact contact{"Zambrin Impianti", "https://zambrin-impianti.it"};
  EXPECT_EQ(contact.full_name, "");
  EXPECT_EQ(contact.role, "");
  EXPECT_EQ(contact.email, "");
  EXPECT_EQ(contact.email_kind, "generic");
  EXPECT_EQ(contact.phone, "");
  EXPECT_EQ(contact.source_url, "");
  EXPECT_EQ(contact.confidence, 50);

  const ScoutParams params{"impiantisti in Lombardia"};
  EXPECT_EQ(params.target_role, "");
  EXPECT_EQ(params.zone, "");
  EXPECT_EQ(params.max_companies, 25);
  EXPECT_EQ(params.max_pages_per_site, 6);
  EXPECT_EQ(params.concurrency, 6);
  EXPECT_TRUE(params.exclude_domains.empty());
  EXPECT_EQ(params.target_kind, "companies");
  EXPECT_EQ(params.target_people, 0);

  const ScoutProgress progress{"search", "Ricerca in corso"};
  EXPECT_EQ(progress.companies_done, 0);
  EXPECT_EQ(progress.companies_total, 0);
  EXPECT_EQ(progress.contacts_found, 0);
  EXPECT_EQ(progress.people_found, 0);

  const CandidateCompany company{"Zambrin", "zambrin-impianti.it", "https://zambrin-impianti.it"};
  EXPECT_EQ(company.snippet, "");
}

TEST(ScoutRecords, FieldsInDeclarationOrder) {
  // All nine fields by position. Eight are strings, so swapping two of them in the struct would
  // still compile; these value checks catch a shift.
  const ExtractedContact c{"Co", "https://co.it", "Elio Zambrin", "Titolare", "elio@co.it", "personal",
                           "+39 02 1", "https://co.it/team", 75};
  EXPECT_EQ(c.full_name, "Elio Zambrin");
  EXPECT_EQ(c.source_url, "https://co.it/team");
  EXPECT_EQ(c.confidence, 75);
  const FetchedPage page{"https://co.it/", 200, "<html>"};
  EXPECT_EQ(page.status, 200);
  const ScoutParams p{"q", "CEO", "Milano", 10, 3, 2, {"a.it"}, "people", 4};
  EXPECT_EQ(p.exclude_domains.count("a.it"), 1u);
  EXPECT_EQ(p.target_people, 4);
}

TEST(ScoutRecords, PeopleModeNeedsPeopleAndAPositiveTarget) {
  struct Case {
    const char* kind;
    int people;
    bool people_mode;
  };
  // The target fails at 0 and -1, the kind fails with "companies" and 3. "People" fails too,
  // because the comparison is case-sensitive.
  for (const Case& c : {Case{"people", 0, false}, Case{"people", 3, true}, Case{"people", -1, false},
                        Case{"companies", 3, false}, Case{"People", 3, false}}) {
    ScoutParams p{"q"};
    p.target_kind = c.kind;
    p.target_people = c.people;
    EXPECT_EQ(people_mode(p), c.people_mode) << c.kind << " " << c.people;
  }
}

TEST(ScoutRecords, EqualityOverAllFields) {
  const ExtractedContact base{"Co", "https://co.it", "A B", "R", "a@co.it", "personal", "1", "https://co.it/x", 60};
  EXPECT_EQ(base, base);
  // Mutates a fresh copy of base on each call, so changes don't pile up from one comparison to the
  // next.
  auto changed = [&](auto mutate) {
    ExtractedContact other = base;
    mutate(other);
    return other;
  };
  EXPECT_NE(base, changed([](ExtractedContact& c) { c.company_name = "Ko"; }));
  EXPECT_NE(base, changed([](ExtractedContact& c) { c.email_kind = "generic"; }));
  EXPECT_NE(base, changed([](ExtractedContact& c) { c.source_url.clear(); }));
  EXPECT_NE(base, changed([](ExtractedContact& c) { c.confidence = 61; }));

  ScoutParams a{"q"}, b{"q"};
  EXPECT_EQ(a, b);
  b.exclude_domains.insert("x.it");
  EXPECT_NE(a, b);
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_NE((ScoutProgress{"done", "m", 1}), (ScoutProgress{"done", "m", 2}));
  EXPECT_NE((CandidateCompany{"n", "d", "u", "s"}), (CandidateCompany{"n", "d", "u", ""}));
  EXPECT_NE((FetchedPage{"u", 200, "h"}), (FetchedPage{"u", 404, "h"}));
}

TEST(ScoutRecords, DomainCacheEntryIsAnImmutableValue) {
  const DomainCacheEntry a{"zambrin-impianti.it", {"https://zambrin-impianti.it/contatti"}, true};
  const DomainCacheEntry b{"zambrin-impianti.it", {"https://zambrin-impianti.it/contatti"}, true};
  EXPECT_EQ(a, b);
  // These three entries differ from a in one argument each: the flag, the pages, the domain.
  EXPECT_NE(a, (DomainCacheEntry{"zambrin-impianti.it", {"https://zambrin-impianti.it/contatti"}, false}));
  EXPECT_NE(a, (DomainCacheEntry{"zambrin-impianti.it", {}, true}));
  EXPECT_NE(a, (DomainCacheEntry{"velbor.it", {"https://zambrin-impianti.it/contatti"}, true}));
  // Only read access: no field can be changed in place.
  static_assert(std::is_const_v<std::remove_reference_t<decltype(a.page_urls())>>);
  // The temporary is not const, so the const found here comes from the accessor's return type and
  // not from the object.
  static_assert(std::is_const_v<std::remove_reference_t<decltype(DomainCacheEntry{"d", {}, false}.domain())>>);
  EXPECT_EQ(a.domain(), "zambrin-impianti.it");
  EXPECT_TRUE(a.had_contacts());
}

// Implementations of the ports are awaited on the event loop; the stop predicate is a plain call.
class ListFetcher : public PageFetcher {
 public:
  boost::asio::awaitable<std::vector<FetchedPage>> fetch_pages(std::string base_url, int max_pages,
                                                               FetchOptions options) override {
    std::vector<FetchedPage> pages;
    std::vector<std::string> urls = options.known_urls;
    urls.push_back(base_url + "/");
    urls.push_back(base_url + "/contatti");
    for (const std::string& url : urls) {
      // Tested before a page is added, so 0 gives none. The cast keeps the comparison signed: as
      // an unsigned number, a max_pages of -1 would be huge and lift the limit.
      if (static_cast<int>(pages.size()) >= max_pages) break;
      pages.push_back({url, 200, "<html>"});
      // Asked after the page is stored, so the page that satisfies the predicate is returned too.
      // Calling an empty std::function would throw, hence the first test.
      if (options.should_stop && options.should_stop(pages)) break;
    }
    co_return pages;
  }
};

class MapCache : public DomainCachePort {
 public:
  boost::asio::awaitable<std::optional<DomainCacheEntry>> get(std::string domain) override {
    auto it = entries_.find(domain);
    if (it == entries_.end()) co_return std::nullopt;
    co_return it->second;
  }
  boost::asio::awaitable<void> put(DomainCacheEntry entry) override {
    // Replaces an entry of the same domain. operator[] would not compile, as DomainCacheEntry has
    // no default constructor.
    entries_.insert_or_assign(entry.domain(), entry);
    co_return;
  }

 private:
  std::map<std::string, DomainCacheEntry> entries_;
};

bool stop_after_one(const std::vector<FetchedPage>& pages) { return pages.size() == 1; }

// Calls go through the base classes, so leaving out the options uses the default argument declared
// on PageFetcher; the override declares none. Both objects must outlive the coroutine.
boost::asio::awaitable<std::vector<std::size_t>> use_ports(PageFetcher& fetcher, DomainCachePort& cache) {
  std::vector<std::size_t> counts;
  std::vector<FetchedPage> pages = co_await fetcher.fetch_pages("https://z.it", 0);
  counts.push_back(pages.size());
  pages = co_await fetcher.fetch_pages("https://z.it", 5);
  counts.push_back(pages.size());
  FetchOptions known;
  known.known_urls.push_back("https://z.it/team");
  pages = co_await fetcher.fetch_pages("https://z.it", 5, known);
  counts.push_back(pages.size());
  FetchOptions stop_early;
  stop_early.should_stop = stop_after_one;
  pages = co_await fetcher.fetch_pages("https://z.it", 5, stop_early);
  counts.push_back(pages.size());
  std::optional<DomainCacheEntry> entry = co_await cache.get("z.it");
  counts.push_back(entry.has_value());
  co_await cache.put(DomainCacheEntry("z.it", std::vector<std::string>(1, "https://z.it/team"), true));
  co_await cache.put(DomainCacheEntry("z.it", std::vector<std::string>(1, "https://z.it/contatti"), true));
  entry = co_await cache.get("z.it");
  counts.push_back(entry && entry->page_urls() == std::vector<std::string>(1, "https://z.it/contatti"));
  co_return counts;
}

TEST(ScoutPorts, AreAwaitedOnTheLoop) {
  boost::asio::io_context loop;
  ListFetcher fetcher;
  MapCache cache;
  auto result = boost::asio::co_spawn(loop, use_ports(fetcher, cache), boost::asio::use_future);
  // The coroutine advances only inside run(). Calling get() first would block this thread for
  // good; afterwards it yields the value or rethrows the coroutine's exception.
  loop.run();
  // In order: no page allowed, the two standard pages, those plus a known one, stopped after the
  // first, a cache miss, and 1 for the second put having replaced the first.
  EXPECT_EQ(result.get(), (std::vector<std::size_t>{0, 2, 3, 1, 0, 1}));
}

}  // namespace
}  // namespace vokmar::core::scout
