/*
 * Runs the profile functions against temporary databases, with a fixed clock so that updated_at
 * can be compared to the second. The tests follow the row from its creation by a first read, also
 * from several threads at once, through saves that replace its texts. Row counts check that there
 * is still just one row afterwards. The completeness rule is tested both on profiles passed in and
 * on the stored one.
 */
#include "vokmar/company_profile/profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_database.h"
#include "vokmar/core/clock.h"
#include "vokmar/db/engine.h"

namespace vokmar::company_profile {
namespace {

using models::CompanyProfile;

// Counts the whole table, so a second row would show whatever its id.
std::int64_t rows() {
  return db::read_scope([](db::Session& s) { return s.count<CompanyProfile>(); });
}

core::Instant at(std::int64_t seconds) { return core::Instant(std::chrono::seconds(seconds)); }

// The clock moves on five seconds between the reads. An unchanged updated_at shows that the second
// read returned the stored row and did not write it anew.
TEST(CompanyProfile, FirstReadCreatesOneEmptyRowLaterReadsReturnIt) {
  testing::TempDatabase db;
  core::FixedClock clock(at(1'800'000'000));
  CompanyProfile first = get_company_profile();
  EXPECT_EQ(first.id, "default");
  EXPECT_EQ(first.company_name, "");
  EXPECT_EQ(first.tagline, "");
  EXPECT_EQ(first.website, "");
  EXPECT_EQ(first.updated_at.instant(), at(1'800'000'000));
  clock.advance(std::chrono::seconds(5));
  CompanyProfile second = get_company_profile();
  EXPECT_EQ(second.updated_at.instant(), first.updated_at.instant());
  EXPECT_EQ(rows(), 1);
}

// The threads spin on a flag until all have been started, so that their first reads overlap as
// much as possible.
TEST(CompanyProfile, ConcurrentFirstReadsAllSucceedOnOneRow) {
  testing::TempDatabase db;
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // An exception leaving a thread's function would end the whole test program, so it is
      // counted as a failure instead.
      try {
        if (get_company_profile().id != "default") ++failures;
      } catch (...) {
        ++failures;
      }
    });
  go = true;
  // Joined before the checks, so that the counter is final and no thread still uses the database.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows(), 1);
}

TEST(CompanyProfile, SaveTrimsAllThreeTextsAndMovesUpdatedAt) {
  struct Case {
    const char* label;
    std::string name, tagline, website;
    std::string want_name, want_tagline, want_website;
  } cases[] = {
      {"padded", "  Acme Srl\t", "\n Software gestionale \r\n", " https://www.acme.it ", "Acme Srl",
       "Software gestionale", "https://www.acme.it"},
      {"empty", "", "", "", "", "", ""},
      {"white space only", " \u00a0", "\t", "\u2003", "", "", ""},
      {"inner spaces kept", "Acme  Group", "a  b", "acme.it", "Acme  Group", "a  b", "acme.it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new database and clock for each case, so that no case sees a row saved by the one before.
    testing::TempDatabase db;
    core::FixedClock clock(at(1'800'000'000));
    // Creates the row first, so that the save below takes the update path.
    get_company_profile();
    clock.advance(std::chrono::seconds(60));
    CompanyProfile saved = save_company_profile(c.name, c.tagline, c.website);
    EXPECT_EQ(saved.company_name, c.want_name);
    EXPECT_EQ(saved.tagline, c.want_tagline);
    EXPECT_EQ(saved.website, c.want_website);
    // The start plus the 60 seconds advanced: the time of the save, not of the row's creation.
    EXPECT_EQ(saved.updated_at.instant(), at(1'800'000'060));
    CompanyProfile read = get_company_profile();
    EXPECT_EQ(read.company_name, c.want_name);
    EXPECT_EQ(read.updated_at.instant(), at(1'800'000'060));
    EXPECT_EQ(rows(), 1);
  }
}

TEST(CompanyProfile, SecondSaveReplacesEveryTextOnAnEmptyTableToo) {
  testing::TempDatabase db;
  core::FixedClock clock(at(1'800'000'000));
  save_company_profile("Acme", "Tag", "acme.it");  // no row before: the save creates it
  clock.advance(std::chrono::seconds(1));
  CompanyProfile second = save_company_profile("Beta", "", "beta.it");
  EXPECT_EQ(second.company_name, "Beta");
  // An empty text overwrites the stored "Tag"; it does not mean "leave as it is".
  EXPECT_EQ(second.tagline, "");
  EXPECT_EQ(second.website, "beta.it");
  EXPECT_EQ(second.updated_at.instant(), at(1'800'000'001));
  EXPECT_EQ(rows(), 1);
}

// The profiles are passed in, so no database is needed. The tagline and website are varied to show
// that they do not matter.
TEST(CompanyProfile, CompleteExactlyWhenTheNameIsNotBlank) {
  struct Case {
    const char* label;
    std::string name, tagline, website;
    bool complete;
  } cases[] = {
      {"no name", "", "tag", "acme.it", false},
      {"white space name", " \t\n", "tag", "acme.it", false},
      {"name only", "Acme", "", "", true},
      {"everything", "Acme", "tag", "acme.it", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CompanyProfile p;
    p.company_name = c.name;
    p.tagline = c.tagline;
    p.website = c.website;
    EXPECT_EQ(is_profile_complete(p), c.complete);
  }
}

TEST(CompanyProfile, CompletenessWithoutAProfileReadsAndCreatesTheRow) {
  testing::TempDatabase db;
  // With no row yet, the check creates an empty profile and finds its name blank, hence false and
  // one row.
  EXPECT_FALSE(is_profile_complete());
  EXPECT_EQ(rows(), 1);
  save_company_profile("Acme", "", "");
  EXPECT_TRUE(is_profile_complete());
}

}  // namespace
}  // namespace vokmar::company_profile
