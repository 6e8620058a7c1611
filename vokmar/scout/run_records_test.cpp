#include "vokmar/scout/run_records.h"

#include <gtest/gtest.h>

#include "tests/support/temp_database.h"
#include "vokmar/core/clock.h"
#include "vokmar/models/scout.h"
#include "vokmar/scout/domain_cache.h"

namespace vokmar::scout {
namespace {

using namespace std::chrono;
using core::Micros;

core::Instant at(const char* text) { return core::parse_stored_instant(text)->instant(); }

// Runs and cache rows are written at one instant; the clock then moves on and the purges run.
struct RetentionCase {
  const char* name;
  Micros later;                      // how far the clock moved after the rows were written
  std::vector<std::string> runs;     // runs left afterwards
  std::vector<std::string> domains;  // domain-cache rows left afterwards
};

class RetentionTest : public ::testing::TestWithParam<RetentionCase> {
 protected:
  testing::TempDatabase db_;
};

TEST_P(RetentionTest, PurgesWhatExpiredByTheClock) {
  const RetentionCase& c = GetParam();
  core::FixedClock clock(at("2026-05-10 08:00:00"));
  db::session_scope([](db::Session& s) {
    auto in = [](auto d) { return core::utc_datetime(core::now_utc() + d); };
    s.insert(models::ScoutRun{.id = "day", .query_text = "q", .status = "done", .expires_at = in(days(1))});
    s.insert(models::ScoutRun{.id = "week", .query_text = "q", .status = "done", .expires_at = in(days(7))});
    s.insert(models::ScoutRun{.id = "never", .query_text = "q", .status = "done"});
    s.insert(models::ScoutContact{.run_id = "day",
                                  .company_name = "A",
                                  .email = "a@x.example",
                                  .source_url = "https://x.example",
                                  .found_at = models::now()});
    s.insert(models::ScoutDomainCache{.domain = "fetched.example"});
  });

  clock.advance(c.later);
  db::session_scope([](db::Session& s) {
    purge_expired_scout_runs(s);
    purge_expired_domain_cache(s, 30);
  });

  db::read_scope([&](db::Session& s) {
    std::vector<std::string> runs, domains;
    for (const auto& r : s.select<models::ScoutRun>("ORDER BY id")) runs.push_back(r.id);
    for (const auto& d : s.select<models::ScoutDomainCache>()) domains.push_back(d.domain);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(domains, c.domains);
    EXPECT_EQ(s.count<models::ScoutContact>(), c.runs.front() == "day" ? 1 : 0);
  });
}

const std::vector<std::string> ALL_RUNS{"day", "never", "week"};
const std::vector<std::string> CACHED{"fetched.example"};

INSTANTIATE_TEST_SUITE_P(
    Clock, RetentionTest,
    ::testing::Values(RetentionCase{"at_once", Micros(0), ALL_RUNS, CACHED},
                      RetentionCase{"exactly_one_day", days(1), ALL_RUNS, CACHED},
                      RetentionCase{"just_past_one_day", days(1) + Micros(1), {"never", "week"}, CACHED},
                      RetentionCase{"thirty_days", days(30), {"never"}, CACHED},
                      RetentionCase{"just_past_thirty_days", days(30) + Micros(1), {"never"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunRecordsReconciliation, AnInterruptedRunCountsTheContactsAndCompaniesItKept) {
  testing::TempDatabase db;
  db::session_scope([](db::Session& s) {
    s.insert(models::ScoutRun{.id = "killed", .query_text = "q", .status = "running"});
    s.insert(models::ScoutRun{.id = "waiting", .query_text = "q", .status = "queued"});
    s.insert(models::ScoutRun{.id = "closed", .query_text = "q", .status = "done", .companies_found = 2,
                              .contacts_found = 9});
    // Three companies: two by their sites (one written two ways), one without a site by its name.
    const std::pair<const char*, const char*> killed[] = {{"a@x.example", "https://x.example/"},
                                                          {"b@x.example", "http://www.X.example"},
                                                          {"c@y.example", "https://y.example"},
                                                          {"d@z.example", ""}};
    for (const auto& [email, website] : killed)
      s.insert(models::ScoutContact{.run_id = "killed",
                                    .company_name = "A",
                                    .website = website,
                                    .email = email,
                                    .source_url = "https://x.example",
                                    .found_at = models::now()});
    s.insert(models::ScoutContact{.run_id = "closed",
                                  .company_name = "B",
                                  .email = "d@z.example",
                                  .source_url = "https://z.example",
                                  .found_at = models::now()});
  });
  EXPECT_EQ(db::session_scope([](db::Session& s) { return mark_interrupted_scout_runs(s); }), 2);
  db::read_scope([](db::Session& s) {
    struct Expected {
      const char* id;
      std::int64_t contacts;
      std::int64_t companies;
    };
    const Expected expected[] = {{"killed", 4, 3}, {"waiting", 0, 0}, {"closed", 9, 2}};
    for (const auto& [id, contacts, companies] : expected) {
      const auto run = s.get<models::ScoutRun>(id);
      ASSERT_TRUE(run) << id;
      EXPECT_EQ(run->contacts_found, contacts) << id;
      EXPECT_EQ(run->companies_found, companies) << id;
      EXPECT_EQ(run->status, std::string(id) == "closed" ? "done" : "failed") << id;
    }
  });
}

}  // namespace
}  // namespace vokmar::scout
