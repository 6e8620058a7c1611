/*
 * Checks seeding and resolution against a temporary database, with log capture where the seeding
 * event matters. Helpers insert rows directly, so a test can set up ages, campaigns and disabled
 * states without the routes. The seeding tests count rows and log events, the parameterized
 * fixture compares the exact order for several campaigns, and the last two tests cover the worker
 * pool and simultaneous callers.
 */
#include "vokmar/rules/service.h"

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/drafts/default_rules.h"
#include "vokmar/db/engine.h"
#include "vokmar/runtime/event_loop.h"

namespace vokmar::rules {
namespace {

using models::PromptRule;
using testing::LogCapture;
using testing::TempDatabase;

// Converted to strings so that the whole list can be compared with resolved texts in one
// expectation.
std::vector<std::string> default_texts() {
  return {core::drafts::DEFAULT_RULES.begin(), core::drafts::DEFAULT_RULES.end()};
}

// Reads the raw rows, disabled ones included and in no promised order, so a test that needs
// positions sorts them first.
std::vector<PromptRule> rows_of(const std::string& user) {
  return db::read_scope([&](db::Session& s) { return s.select<PromptRule>("WHERE user_id = ?", user); });
}

std::int64_t seed_events(const LogCapture& logs) {
  std::int64_t n = 0;
  // The comparison adds 1 for a matching name and 0 otherwise.
  for (const auto& name : logs.names()) n += name == "rules.seed_defaults";
  return n;
}

// Read once, so rule ages differ by exactly the seconds a test asks for, not by how fast the
// inserts run.
const core::Instant T0 = core::now_utc();

// Inserts one row without seeding the user. By default the rule is enabled and not built-in;
// seconds_after shifts created_at from T0 to settle ties in sort_order.
void add_rule(const std::string& user, std::optional<std::string> campaign, const std::string& text,
              std::int64_t sort_order, int seconds_after = 0, bool enabled = true, bool is_default = false) {
  PromptRule r;
  r.user_id = user;
  r.campaign_id = std::move(campaign);
  r.text = text;
  r.sort_order = sort_order;
  r.is_enabled = enabled;
  r.is_default = is_default;
  r.created_at = r.updated_at = core::utc_datetime(T0 + std::chrono::seconds(seconds_after));
  db::session_scope([&](db::Session& s) { s.insert(r); });
}

TEST(RuleSeeding, FirstResolutionSeedsElevenOnceAndLogsOnce) {
  TempDatabase db;
  LogCapture logs;
  PromptRules first = resolve_prompt_rules("u1", "");
  EXPECT_EQ(first.default_rules, default_texts());
  EXPECT_TRUE(first.operator_rules.empty());

  auto rows = rows_of("u1");
  ASSERT_EQ(rows.size(), 11u);
  // rows_of gives no order, so the rows are sorted before index i is compared with sort_order.
  sort_rules(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].sort_order, static_cast<std::int64_t>(i));
    EXPECT_TRUE(rows[i].is_default && rows[i].is_enabled);
    EXPECT_FALSE(rows[i].campaign_id.has_value());
  }
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "rules.seed_defaults");
  EXPECT_EQ(events[0].level, "info");
  EXPECT_EQ(events[0].text("user_id"), "u1");
  EXPECT_EQ(events[0].value("count")->as<std::int64_t>(), 11);

  logs.clear();
  // A different campaign on the second call shows that seeding depends on the user alone. The row
  // count must stay at 11 and the cleared log must stay empty.
  EXPECT_EQ(resolve_prompt_rules("u1", "c1").default_rules, default_texts());
  ensure_default_rules("u1");
  EXPECT_EQ(rows_of("u1").size(), 11u);
  EXPECT_TRUE(logs.events().empty());
}

TEST(RuleSeeding, CustomRulesWithoutDefaultsAreKeptAndTheUserIsSeeded) {
  TempDatabase db;
  // This row shares sort_order 0 with the first built-in rule and is not built-in, so it must not
  // make the user look seeded. The 12 rows expected are 11 seeded plus this one.
  add_rule("u1", std::nullopt, "mine", 0);
  ensure_default_rules("u1");
  auto rows = rows_of("u1");
  EXPECT_EQ(rows.size(), 12u);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.text.get() == "mine"; }), 1);
}

TEST(RuleSeeding, AllDefaultsDisabledStaysSeeded) {
  TempDatabase db;
  ensure_default_rules("u1");
  db::session_scope([](db::Session& s) { s.execute("UPDATE prompt_rule SET is_enabled = 0"); });
  // Created after the first seeding, so that one's event is not captured and the expected count is
  // 0.
  LogCapture logs;
  PromptRules r = resolve_prompt_rules("u1", "");
  EXPECT_TRUE(r.default_rules.empty());
  EXPECT_EQ(rows_of("u1").size(), 11u);
  EXPECT_EQ(seed_events(logs), 0);
}

// No tables at all: any query would fail, so an empty user must not make one.
TEST(RuleResolution, EmptyUserGivesTwoEmptyListsWithoutAQuery) {
  TempDatabase db(/*with_tables=*/false);
  PromptRules r = resolve_prompt_rules("", "c1");
  EXPECT_TRUE(r.default_rules.empty());
  EXPECT_TRUE(r.operator_rules.empty());
  EXPECT_TRUE(build_system_prompt_rules("", "").empty());
  // The counterpart that gives the test its force: with a real user the same database fails, so
  // the empty results above came without a query.
  EXPECT_THROW(resolve_prompt_rules("u1", ""), db::DatabaseError);
}

// One campaign to resolve and the operator rules expected for it, in order; name becomes the
// suffix of the test's name.
struct ResolutionCase {
  std::string name;
  std::string campaign_id;
  std::vector<std::string> operator_rules;
};

// The user's rows: globals stored with none and with "", rules of two campaigns, equal
// sort_orders with different ages, disabled rules and another user's rules.
class RuleResolutionGroups : public ::testing::TestWithParam<ResolutionCase> {
 protected:
  // db_ is a member, so the database exists before these inserts run. Seeding comes first, then
  // the rows that must be ordered or left out.
  void SetUp() override {
    ensure_default_rules("u1");
    // The newer rule goes in first, so insertion order alone would give the wrong result; the ages
    // of 20 and 10 seconds must reverse the pair.
    add_rule("u1", std::nullopt, "g-newer-at-1", 1, 20);
    add_rule("u1", std::string(""), "g-older-at-1", 1, 10);
    // Differs from the next text only in its blanks, so trimming during resolution would show up.
    add_rule("u1", std::nullopt, "  g-at-5 untrimmed  ", 5);
    add_rule("u1", std::nullopt, "g-at-5 untrimmed", 5, 1);
    add_rule("u1", std::nullopt, "g-disabled", 0, 0, false);
    add_rule("u1", std::string("c1"), "c1-at-0", 0);
    add_rule("u1", std::string("c1"), "c1-at-9", 9);
    add_rule("u1", std::string("c1"), "c1-disabled", 2, 0, false);
    add_rule("u1", std::string("c2"), "c2-at-0", 0);
    // Campaign ids are compared exactly, so "C1" must not appear among the rules of "c1".
    add_rule("u1", std::string("C1"), "other-case", 0);
    add_rule("u2", std::nullopt, "other-user-global", 0);
    add_rule("u2", std::string("c1"), "other-user-c1", 0);
    add_rule("u2", std::nullopt, "other-user-default", 0, 0, true, true);
    // A disabled default of u1 never comes back either.
    db::session_scope([](db::Session& s) {
      s.execute("UPDATE prompt_rule SET is_enabled = 0 WHERE user_id = 'u1' AND is_default = 1 AND sort_order = 3");
    });
  }
  TempDatabase db_;
};

TEST_P(RuleResolutionGroups, GroupsAndOrder) {
  const auto& c = GetParam();
  PromptRules r = resolve_prompt_rules("u1", c.campaign_id);
  auto defaults = default_texts();
  // Index 3 is the built-in rule that SetUp disabled, since seeding uses the index as sort_order;
  // 10 texts remain.
  defaults.erase(defaults.begin() + 3);
  EXPECT_EQ(r.default_rules, defaults);
  EXPECT_EQ(r.operator_rules, c.operator_rules);

  auto flat = build_system_prompt_rules("u1", c.campaign_id);
  auto expected_flat = defaults;
  expected_flat.insert(expected_flat.end(), c.operator_rules.begin(), c.operator_rules.end());
  EXPECT_EQ(flat, expected_flat);
}

// Expected order by position and then age: (1, 10 s), (1, 20 s), (5, 0 s), (5, 1 s). The disabled
// global at position 0 is absent.
const std::vector<std::string> GLOBALS = {"g-older-at-1", "g-newer-at-1", "  g-at-5 untrimmed  ",
                                          "g-at-5 untrimmed"};
// Campaign rules follow the globals even with a lower sort_order: "c1-at-0" comes after the
// globals at 5.
std::vector<std::string> globals_then(std::vector<std::string> tail) {
  auto v = GLOBALS;
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// The c3 case has no rows of its own and must match the result without a campaign.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleResolutionGroups,
    ::testing::Values(ResolutionCase{"no_campaign", "", GLOBALS},
                      ResolutionCase{"campaign_rules_after_every_global", "c1", globals_then({"c1-at-0", "c1-at-9"})},
                      ResolutionCase{"other_campaign", "c2", globals_then({"c2-at-0"})},
                      ResolutionCase{"campaign_without_rules", "c3", GLOBALS}),
    [](const auto& info) { return info.param.name; });

TEST(RuleResolution, AwaitableFormRunsOnThePoolAndResumesOnTheLoop) {
  TempDatabase db;
  add_rule("u1", std::string("c1"), "c1 rule", 0);
  boost::asio::io_context loop(1);
  const auto loop_thread = std::this_thread::get_id();
  PromptRules got;
  // Starts non-empty so that the final check proves the second await finished. The detached token
  // discards an exception from the coroutine, which would otherwise pass unnoticed.
  std::vector<std::string> empty_defaults = {"unset"};
  bool on_loop = false;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        got = co_await resolve_prompt_rules_async("u1", "c1");
        // Read right after the first await, so it tells which thread the coroutine resumed on, not
        // where the query ran.
        on_loop = std::this_thread::get_id() == loop_thread;
        empty_defaults = (co_await resolve_prompt_rules_async("", "c1")).default_rules;
      },
      boost::asio::detached);
  // The coroutine captures the test's locals by reference; running the loop here keeps them alive
  // while it works.
  runtime::run_event_loop(loop);
  EXPECT_EQ(got.default_rules, default_texts());
  EXPECT_EQ(got.operator_rules, std::vector<std::string>{"c1 rule"});
  EXPECT_TRUE(on_loop);
  EXPECT_TRUE(empty_defaults.empty());
}

// Simultaneous first seedings of one user: the check and the inserts share one write unit, so
// exactly one set is written and logged.
TEST(RuleSeeding, TwentySimultaneousFirstSeedingsWriteOneSet) {
  TempDatabase db;
  LogCapture logs;
  // Holds the threads back until all 20 exist, so their first checks overlap as much as possible.
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      try {
        // Odd threads seed directly and even ones resolve, ten of each, so both ways in compete. A
        // resolving thread must see the full 11 rules, not a partly written set.
        if (i % 2)
          ensure_default_rules("new-user");
        else if (resolve_prompt_rules("new-user", "").default_rules.size() != 11)
          ++failures;
      } catch (...) {
        // An exception leaving a thread's function would end the whole process, so it is counted
        // as a failure instead.
        ++failures;
      }
    });
  go = true;
  // All threads are joined before the counts are read, so no seeding is still under way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows_of("new-user").size(), 11u);
  EXPECT_EQ(seed_events(logs), 1);
}

}  // namespace
}  // namespace vokmar::rules
