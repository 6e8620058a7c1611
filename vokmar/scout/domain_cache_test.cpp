/*
 * Exercises the domain cache against a temporary database, through the awaitable calls as well as
 * by looking straight at the table. The helpers run each coroutine to its end, so a write is
 * complete before the next line reads. Tests about age pin the clock and move it by hand, which
 * makes the limits exact to the microsecond. Captured log events show which path a call took,
 * since a miss, an expired row and a switched-off cache all return nothing.
 */
#include "vokmar/scout/domain_cache.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/clock.h"
#include "vokmar/models/scout.h"

namespace vokmar::scout {
namespace {

using namespace std::chrono;
using core::scout::DomainCacheEntry;
using testing::run_coroutine;

// The text must be in the stored format, as the parse result is dereferenced unchecked.
core::Instant at(const char* text) { return core::parse_stored_instant(text)->instant(); }

std::optional<DomainCacheEntry> get(SqliteDomainCache& cache, std::string domain) {
  return run_coroutine(cache.get(std::move(domain)));
}
void put(SqliteDomainCache& cache, DomainCacheEntry entry) { run_coroutine(cache.put(std::move(entry))); }

// Reads the table directly, past normalisation and expiry, so a test can see rows that a lookup
// would hide.
std::optional<models::ScoutDomainCache> row(const std::string& key) {
  return db::session_scope([&](db::Session& s) { return s.get<models::ScoutDomainCache>(key); });
}

// Filters by prefix so that events from other parts do not disturb the comparison.
std::vector<std::string> events_named(const testing::LogCapture& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& name : log.names())
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  return out;
}

TEST(DomainCacheTest, AnyFormOfADomainReachesTheNormalisedKey) {
  testing::TempDatabase db;
  SqliteDomainCache cache(30);
  put(cache, DomainCacheEntry("  WWW.Acme.Example ", {"https://acme.example/contatti"}, true));
  ASSERT_TRUE(row("acme.example"));
  for (const char* form : {"acme.example", "ACME.example", " www.acme.example  ", "Www.Acme.Example"}) {
    auto entry = get(cache, form);
    ASSERT_TRUE(entry) << form;
    EXPECT_EQ(entry->domain(), "acme.example") << form;
    EXPECT_EQ(entry->page_urls(), std::vector<std::string>{"https://acme.example/contatti"});
    EXPECT_TRUE(entry->had_contacts());
  }
  EXPECT_FALSE(get(cache, "other.example"));
}

TEST(DomainCacheTest, ABlankDomainNeverTouchesTheDatabase) {
  testing::TempDatabase db(/*with_tables=*/false);  // any statement would fail: there is no table
  testing::LogCapture log;
  SqliteDomainCache cache(30);
  for (const char* blank : {"", "   ", "www."}) {
    EXPECT_FALSE(get(cache, blank)) << "[" << blank << "]";
    put(cache, DomainCacheEntry(blank, {"https://x.example/"}, true));
  }
  EXPECT_TRUE(events_named(log, "scout.domain_cache").empty());
}

TEST(DomainCacheTest, ReadingSwitchedOffStillWrites) {
  testing::TempDatabase db;
  for (std::int64_t ttl : {0, -3}) {
    SqliteDomainCache off(ttl);
    // Negating the time-to-live gives each round its own row: "off0.example" and "off3.example".
    const std::string domain = "off" + std::to_string(-ttl) + ".example";
    put(off, DomainCacheEntry(domain, {"https://" + domain + "/"}, false));
    // Capturing starts after the write, which logs an event of its own; the read must then log
    // nothing, not even a miss.
    testing::LogCapture log;
    EXPECT_FALSE(get(off, domain)) << ttl;
    EXPECT_TRUE(log.names().empty()) << ttl;
    // A second cache with reading on finds the row, which proves the first one did write it.
    SqliteDomainCache on(30);
    EXPECT_TRUE(get(on, domain)) << ttl;
  }
}

TEST(DomainCacheTest, AnEntryExactlyTtlDaysOldIsStillValid) {
  testing::TempDatabase db;
  core::FixedClock clock(at("2026-03-01 10:00:00.000000"));
  SqliteDomainCache cache(30);
  put(cache, DomainCacheEntry("edge.example", {"https://edge.example/"}, true));

  // The clock now stands at 31 March 10:00, so the limit is exactly the fetch time, and "strictly
  // before" is not met. One more microsecond tips it.
  clock.advance(days(30));
  EXPECT_TRUE(get(cache, "edge.example"));

  clock.advance(microseconds(1));
  testing::LogCapture log;
  EXPECT_FALSE(get(cache, "edge.example"));
  EXPECT_EQ(events_named(log, "scout.domain_cache"), std::vector<std::string>{"scout.domain_cache.expired"});
  EXPECT_TRUE(row("edge.example")) << "an expired row stays in the table";
}

// In the mixed array only the two non-empty strings survive, repeated address included; an object,
// a bare string, null and broken text each give an empty list.
TEST(DomainCacheTest, DamagedPageListsGiveNoPages) {
  struct Case {
    const char* stored;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"not json", {}},
      {R"({"a": "https://x.example/"})", {}},
      {R"(["https://x.example/", 3, null, "", true, {}, [], "https://x.example/"])",
       {"https://x.example/", "https://x.example/"}},
      {"", {}},
      {R"("https://x.example/")", {}},
      {"null", {}},
  };
  testing::TempDatabase db;
  SqliteDomainCache cache(30);
  for (const Case& c : cases) {
    EXPECT_EQ(decode_page_urls(c.stored), c.urls) << c.stored;
    for (bool had : {false, true}) {
      db::session_scope([&](db::Session& s) {
        // Every round reuses the same key, so the earlier row has to go before the insert. The
        // fetch time is left to its default, which the lookup accepts as recent.
        s.execute("DELETE FROM scout_domain_cache");
        s.insert(models::ScoutDomainCache{.domain = "damaged.example", .page_urls = c.stored, .had_contacts = had});
      });
      auto entry = get(cache, "damaged.example");
      // Damage to the page list must not turn the entry into a miss, because had_contacts is still
      // meaningful.
      ASSERT_TRUE(entry) << c.stored;
      EXPECT_EQ(entry->page_urls(), c.urls) << c.stored;
      EXPECT_EQ(entry->had_contacts(), had) << c.stored;
    }
  }
}

TEST(DomainCacheTest, PutKeepsOnlyNonEmptyUrlsAndReplacesTheWholeEntry) {
  testing::TempDatabase db;
  core::FixedClock clock(at("2026-03-01 10:00:00.000000"));
  SqliteDomainCache cache(30);
  testing::LogCapture log;
  put(cache, DomainCacheEntry("acme.example", {"", "https://acme.example/a", "", "https://acme.example/b"}, true));
  auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "scout.domain_cache.put");
  // Four addresses went in and two were empty; the event counts what was stored, not what was
  // passed.
  EXPECT_EQ(events[0].value("n_pages")->as<std::int64_t>(), 2);
  EXPECT_EQ(row("acme.example")->page_urls, R"(["https://acme.example/a","https://acme.example/b"])");

  // Moving the clock makes a refreshed fetch time distinguishable from the old one.
  clock.advance(hours(5));
  put(cache, DomainCacheEntry("www.acme.example", {"https://acme.example/c"}, false));
  auto stored = row("acme.example");
  EXPECT_EQ(stored->page_urls, R"(["https://acme.example/c"])");
  EXPECT_FALSE(stored->had_contacts);
  EXPECT_EQ(core::ensure_utc(stored->fetched_at).instant(), core::now_utc());
  EXPECT_EQ(db::session_scope([](db::Session& s) { return s.count<models::ScoutDomainCache>(); }), 1);
}

TEST(DomainCacheTest, PurgeDeletesOnlyRowsOlderThanTheTtl) {
  testing::TempDatabase db;
  core::FixedClock clock(at("2026-03-01 10:00:00.000000"));
  SqliteDomainCache cache(30);
  put(cache, DomainCacheEntry("a.example", {}, false));
  put(cache, DomainCacheEntry("b.example", {}, true));
  {
    testing::LogCapture log;
    // The rows were written at this very instant, so 30 days removes nothing, and a purge without
    // deletions stays silent.
    EXPECT_EQ(db::session_scope([](db::Session& s) { return purge_expired_domain_cache(s, 30); }), 0);
    EXPECT_TRUE(log.names().empty());
  }
  // With 0 days the limit is the current time. Without this step the rows would equal it and be
  // kept; a microsecond later both lie before it.
  clock.advance(microseconds(1));
  testing::LogCapture log;
  EXPECT_EQ(db::session_scope([](db::Session& s) { return purge_expired_domain_cache(s, 0); }), 2);
  EXPECT_EQ(log.names(), std::vector<std::string>{"scout.domain_cache.purged"});
  EXPECT_EQ(db::session_scope([](db::Session& s) { return s.count<models::ScoutDomainCache>(); }), 0);
}

}  // namespace
}  // namespace vokmar::scout
