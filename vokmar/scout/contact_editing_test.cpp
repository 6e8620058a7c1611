#include "vokmar/scout/contact_editing.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"

namespace vokmar::scout {
namespace {

using models::ScoutContact;

const std::string PEC(PEC_EXCLUDED_REASON);
const std::string TYPE(TYPE_NOT_SELECTED_REASON);
const std::string ONE(ONE_PER_COMPANY_REASON);
const std::string OPERATOR(OPERATOR_EXCLUDED_REASON);

struct Row {
  std::string id, run, email, kind, status, reason;
};

// Run R holds one row of each kind of past decision; run O one row the bulk route must not reach.
const Row kRows[] = {
    {"g1", "R", "info@acme.example", "generic", "included", ""},
    {"p1", "R", "mario.rossi@acme.example", "personal", "included", ""},
    {"pec1", "R", "acme@pec.acme.it", "pec", "excluded", PEC},
    {"op1", "R", "sales@beta.example", "generic", "excluded", OPERATOR},
    {"one1", "R", "anna.bianchi@beta.example", "personal", "excluded", ONE},
    {"typ1", "R", "hello@gamma.example", "generic", "excluded", TYPE},
    {"pecinc", "R", "ufficio@pec.delta.it", "generic", "included", ""},  // a PEC the operator included
    {"odd", "R", "desk@eps.example", "generic", "included", TYPE},       // included but carrying a reason
    {"o1", "O", "hello@other.example", "generic", "excluded", TYPE},
};

void seed() {
  db::session_scope([](db::Session& s) {
    s.insert(models::ScoutRun{.id = "R", .query_text = "q"});
    s.insert(models::ScoutRun{.id = "O", .query_text = "q"});
    for (const Row& r : kRows)
      s.insert(ScoutContact{.id = r.id,
                            .run_id = r.run,
                            .company_name = "C",
                            .email = r.email,
                            .email_kind = r.kind,
                            .source_url = "https://c.example/",
                            .found_at = models::now(),
                            .status = r.status,
                            .excluded_reason = r.reason});
  });
}

std::pair<std::string, std::string> state_of(const std::string& id) {
  auto row = db::session_scope([&](db::Session& s) { return s.get<ScoutContact>(id); });
  return {row->status, row->excluded_reason};
}

TEST(ContactEditingTest, SingleContactStatusAndReason) {
  struct Case {
    const char* id;
    const char* requested;
    std::pair<std::string, std::string> after;
  };
  const Case cases[] = {
      {"g1", "excluded", {"excluded", OPERATOR}},
      {"one1", "excluded", {"excluded", ONE}},
      {"pec1", "included", {"included", ""}},
      {"typ1", "included", {"included", ""}},
      {"g1", "included", {"included", ""}},
      {"odd", "included", {"included", ""}},
  };
  for (const Case& c : cases) {
    testing::TempDatabase db;
    seed();
    testing::LogCapture log;
    auto answer = patch_contact(c.id, c.requested);
    ASSERT_TRUE(answer) << c.id;
    EXPECT_EQ(state_of(c.id), c.after) << c.id << " " << c.requested;
    EXPECT_EQ(answer->at("status").as_string(), c.after.first);
    EXPECT_EQ(answer->at("excluded_reason").as_string(), c.after.second);
    EXPECT_TRUE(answer->at("found_at").as_string().ends_with("+00:00"));
    EXPECT_TRUE(log.names().empty());
  }
  testing::TempDatabase db;
  seed();
  EXPECT_FALSE(patch_contact("nosuch", "included"));
}

BulkScoutContactsRequest by_ids(const char* status, std::vector<std::string> ids) {
  return {.status = status, .ids = std::move(ids), .where = std::nullopt};
}
BulkScoutContactsRequest by_where(const char* status, std::optional<std::string> kind = std::nullopt,
                                  std::optional<std::string> current = std::nullopt) {
  return {.status = status, .ids = std::nullopt, .where = BulkScoutContactsWhere{kind, current}};
}

TEST(ContactEditingTest, BulkRulesInTheirOrder) {
  struct Case {
    const char* name;
    BulkScoutContactsRequest req;
    std::int64_t updated, skipped_pec, skipped_protected;
    std::map<std::string, std::pair<std::string, std::string>> changed;  // every other row unchanged
  };
  const Case cases[] = {
      {"re-inclusion by an empty filter",
       by_where("included"), 2, 2, 2,
       {{"typ1", {"included", ""}}, {"odd", {"included", ""}}}},
      {"the same re-inclusion by ids",
       by_ids("included", {"g1", "p1", "pec1", "op1", "one1", "typ1", "pecinc", "odd"}), 4, 2, 0,
       {{"op1", {"included", ""}}, {"one1", {"included", ""}}, {"typ1", {"included", ""}}, {"odd", {"included", ""}}}},
      {"repeated, padded, foreign and unknown ids",
       by_ids("included", {" typ1 ", "typ1", "o1", "nosuch", "  "}), 1, 0, 0,
       {{"typ1", {"included", ""}}}},
      {"excluding rows that are all excluded", by_where("excluded", std::nullopt, "excluded"), 0, 0, 0, {}},
      {"excluding by kind",
       by_where("excluded", "generic"), 3, 0, 0,
       {{"g1", {"excluded", OPERATOR}}, {"pecinc", {"excluded", OPERATOR}}, {"odd", {"excluded", OPERATOR}}}},
      {"excluding by kind and status", by_where("excluded", "personal", "included"), 1, 0, 0,
       {{"p1", {"excluded", OPERATOR}}}},
      {"re-including excluded personal rows by filter", by_where("included", "personal", "excluded"), 0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    testing::TempDatabase db;
    seed();
    testing::LogCapture log;
    auto out = bulk_patch_contacts("R", c.req);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->updated, c.updated) << c.name;
    EXPECT_EQ(out->skipped_pec, c.skipped_pec) << c.name;
    EXPECT_EQ(out->skipped_protected, c.skipped_protected) << c.name;
    for (const Row& r : kRows) {
      auto it = c.changed.find(r.id);
      auto expected = it != c.changed.end() ? it->second : std::make_pair(r.status, r.reason);
      EXPECT_EQ(state_of(r.id), expected) << c.name << ": " << r.id;
    }
    auto events = log.events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].name(), "scout.contacts.bulk");
    EXPECT_EQ(events[0].text("selector"), c.req.ids ? "ids" : "where");
    for (const Row& r : kRows) EXPECT_EQ(events[0].all_text().find(r.email), std::string::npos);
  }
}

TEST(ContactEditingTest, BulkOfAMissingRunChangesNothing) {
  testing::TempDatabase db;
  seed();
  EXPECT_FALSE(bulk_patch_contacts("nosuch", by_where("excluded")));
  EXPECT_EQ(state_of("g1"), std::make_pair(std::string("included"), std::string()));
}

TEST(ContactEditingTest, ManyIdsAreReadInSlices) {
  testing::TempDatabase db;
  std::vector<std::string> ids;
  db::session_scope([&](db::Session& s) {
    s.insert(models::ScoutRun{.id = "R", .query_text = "q"});
    for (int i = 0; i < 1200; ++i) {
      ids.push_back("c" + std::to_string(i));
      s.insert(ScoutContact{.id = ids.back(),
                            .run_id = "R",
                            .company_name = "C",
                            .email = "a" + std::to_string(i) + "@c.example",
                            .source_url = "https://c.example/",
                            .found_at = models::now()});
    }
  });
  ids.push_back("c7");
  auto out = db::session_scope([&](db::Session& s) { return bulk_select_rows(s, "R", by_ids("excluded", ids)); });
  EXPECT_EQ(out.size(), 1200u);
  EXPECT_EQ(bulk_patch_contacts("R", by_ids("excluded", ids))->updated, 1200);
}

}  // namespace
}  // namespace vokmar::scout
