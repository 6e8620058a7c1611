// The storing of found contacts on a real database file: one row per address, certified mail and
// unselected kinds excluded, one contact per company, enrichment of repeated addresses, the run
// memories, a missing run row, a unit of work that fails half-way, and the chunked look-up.
#include "vokmar/scout/contact_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <map>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"
#include "vokmar/scout/records.h"

namespace vokmar::scout {
namespace {

using core::scout::ExtractedContact;
using models::ScoutContact;

ExtractedContact contact(std::string email, std::string kind = "generic", int confidence = 50,
                         std::string website = "https://www.acme.it", std::string name = "",
                         std::string company = "Acme") {
  ExtractedContact c;
  c.company_name = std::move(company);
  c.website = std::move(website);
  c.email = std::move(email);
  c.email_kind = std::move(kind);
  c.confidence = confidence;
  c.full_name = std::move(name);
  c.source_url = "https://www.acme.it/contatti";
  return c;
}

class ContactStoreTest : public ::testing::Test {
 protected:
  // The run row has to exist first, because persist_contacts stores nothing for a run without one.
  // The id is read before the insert, so it is already set when the model is constructed.
  void SetUp() override {
    db::session_scope([&](db::Session& s) {
      models::ScoutRun run;
      run.query_text = "aziende";
      run_id = run.id;
      s.insert(run);
    });
  }
  // Reads back the rows of this run alone, keyed by the stored address. A map holds one entry per
  // key, so a second row for an address would show in the count persist_contacts returns, not
  // here.
  std::map<std::string, ScoutContact> rows() {
    std::map<std::string, ScoutContact> out;
    // The key is copied from r.email before the row is moved into the pair, since a pair builds
    // its first member first.
    for (auto& r : db::read_scope([&](db::Session& s) { return s.select<ScoutContact>("WHERE run_id = ?", run_id); }))
      out.emplace(*r.email, std::move(r));
    return out;
  }
  // Writes the decision straight to the table, without going through the store, to stand for a
  // choice made on the row after it was stored.
  void set(const std::string& email, const char* status, const char* reason) {
    db::session_scope([&](db::Session& s) {
      s.execute("UPDATE scout_contact SET status = ?, excluded_reason = ? WHERE email = ?", std::string(status),
                std::string(reason), email);
    });
  }

  // Built with the fixture, hence before SetUp opens its first session; gtest makes a new fixture
  // for each test, so no rows carry over between tests.
  testing::TempDatabase database;
  std::string run_id;
};

struct Expect {
  const char* email;
  const char* kind;
  const char* status;
  std::string_view reason;
};

// One batch with the complete outcome expected. `inserted` counts excluded rows too, and `rows`
// must list every row left in the table, because its size is compared as well.
struct Case {
  const char* name;
  std::vector<ExtractedContact> batch;
  PersistOptions options;
  std::int64_t inserted;
  std::vector<Expect> rows;
};

TEST_F(ContactStoreTest, RulesOfOneBatch) {
  const std::string_view none;
  // The less obvious outcomes: "specchio" contains the letters p-e-c yet is no certified address,
  // and it still gets the company's one place because the four certified rows before it take none.
  // In the type-excluded case mario (90) is out by kind, so info (50) takes the place and sales
  // (40) loses it: shop.acme.it counts as the same company as acme.it. Contacts with neither site
  // nor name also compete for a single place, so c is kept and d is excluded.
  const std::vector<Case> cases = {
      {"blank addresses only", {contact(""), contact("  \t ")}, {}, 0, {}},
      {"case and blanks are one address; the more confident wins",
       {contact(" Info@Acme.IT ", "generic", 40), contact("info@acme.it", "generic", 70)},
       {},
       1,
       {{"info@acme.it", "generic", "included", none}}},
      {"certified mail by kind, local part or domain, whatever the kinds chosen",
       {contact("a@acme.it", "pec"), contact("pec@acme.it"), contact("x@pec.acme.it"), contact("y@legalmail.it"),
        contact("specchio@acme.it", "personal")},
       {.include_generic = true, .include_personal = true, .one_per_company = true},
       5,
       {{"a@acme.it", "pec", "excluded", PEC_EXCLUDED_REASON},
        {"pec@acme.it", "pec", "excluded", PEC_EXCLUDED_REASON},
        {"x@pec.acme.it", "pec", "excluded", PEC_EXCLUDED_REASON},
        {"y@legalmail.it", "pec", "excluded", PEC_EXCLUDED_REASON},
        {"specchio@acme.it", "personal", "included", none}}},
      {"generic not chosen",
       {contact("info@acme.it"), contact("mario@acme.it", "personal")},
       {.include_generic = false, .include_personal = true},
       2,
       {{"info@acme.it", "generic", "excluded", TYPE_NOT_SELECTED_REASON},
        {"mario@acme.it", "personal", "included", none}}},
      {"neither kind chosen filters nothing",
       {contact("info@acme.it"), contact("mario@acme.it", "personal")},
       {.include_generic = false, .include_personal = false},
       2,
       {{"info@acme.it", "generic", "included", none}, {"mario@acme.it", "personal", "included", none}}},
      {"one per company: a named personal address beats a more confident generic one",
       {contact("info@acme.it", "generic", 80), contact("mario@acme.it", "personal", 60, "https://acme.it", "Mario")},
       {.one_per_company = true},
       2,
       {{"info@acme.it", "generic", "excluded", ONE_PER_COMPANY_REASON},
        {"mario@acme.it", "personal", "included", none}}},
      {"one per company: a type-excluded best contact leaves the slot to the next",
       {contact("mario@acme.it", "personal", 90, "https://acme.it", "Mario"), contact("info@acme.it"),
        contact("sales@shop.acme.it", "generic", 40, "https://shop.acme.it")},
       {.include_generic = true, .include_personal = false, .one_per_company = true},
       3,
       {{"mario@acme.it", "personal", "excluded", TYPE_NOT_SELECTED_REASON},
        {"info@acme.it", "generic", "included", none},
        {"sales@shop.acme.it", "generic", "excluded", ONE_PER_COMPANY_REASON}}},
      {"one per company: without a site the trimmed lower-cased name is the key, and no name at all shares one key",
       {contact("a@x.it", "generic", 50, "", "", " ACME "), contact("b@y.it", "generic", 50, "", "", "acme"),
        contact("c@z.it", "generic", 50, "", "", ""), contact("d@w.it", "generic", 50, " ", "", "")},
       {.one_per_company = true},
       4,
       {{"a@x.it", "generic", "included", none},
        {"b@y.it", "generic", "excluded", ONE_PER_COMPANY_REASON},
        {"c@z.it", "generic", "included", none},
        {"d@w.it", "generic", "excluded", ONE_PER_COMPANY_REASON}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::session_scope([&](db::Session& s) { s.execute("DELETE FROM scout_contact"); });
    EXPECT_EQ(persist_contacts(run_id, c.batch, c.options), c.inserted);
    auto stored = rows();
    // Equal sizes plus the presence of each expected address mean there is no unexpected row. The
    // assertion stops the test here, since the checks below would say little about a wrong set.
    ASSERT_EQ(stored.size(), c.rows.size());
    for (const auto& e : c.rows) {
      SCOPED_TRACE(e.email);
      // Must stop the test when it fails: at() throws on a missing key.
      ASSERT_TRUE(stored.contains(e.email));
      const auto& r = stored.at(e.email);
      EXPECT_EQ(r.email_kind, e.kind);
      EXPECT_EQ(r.status, e.status);
      EXPECT_EQ(r.excluded_reason, e.reason);
    }
  }
}

// Sends one address through the store at confidence 50, then 40 twice, then 90, and follows the
// single row. The row is marked excluded by hand after the first call, so the later calls also
// show that merging does not bring it back.
TEST_F(ContactStoreTest, RepeatedAddressEnrichesAndNeverChangesTheDecision) {
  auto first = contact("Mario@Acme.it", "generic", 50);
  first.phone = "055 1";
  ASSERT_EQ(persist_contacts(run_id, {first}), 1);
  set("mario@acme.it", "excluded", OPERATOR_EXCLUDED_REASON.data());
  // Taken before any merge, to be compared after the last one.
  const auto found_at = *rows().at("mario@acme.it").found_at;

  // Starts after the first insertion, so the log line of that call is not among the names checked
  // below.
  testing::LogCapture log;
  // Lower confidence: fills only what is empty.
  auto lower = contact("mario@acme.it", "personal", 40, "https://other.it", "Mario Rossi");
  lower.phone = "999";
  lower.source_url = "https://acme.it/team";
  // Zero because no row was added, although the row did change: the empty name was filled. The
  // phone was already "055 1", so "999" is ignored, and 40 against 50 leaves kind and source
  // alone.
  EXPECT_EQ(persist_contacts(run_id, {lower}), 0);
  auto r = rows().at("mario@acme.it");
  EXPECT_EQ(r.full_name, "Mario Rossi");
  EXPECT_EQ(r.phone, "055 1");
  EXPECT_EQ(r.email_kind, "generic");
  EXPECT_EQ(*r.source_url, "https://www.acme.it/contatti");
  // An enrichment is logged under the same event as an insertion, even with nothing inserted.
  EXPECT_EQ(log.names(), std::vector<std::string>{"scout.contacts.persisted"});

  // The same again changes nothing: no log line.
  log.clear();
  EXPECT_EQ(persist_contacts(run_id, {lower}), 0);
  EXPECT_TRUE(log.names().empty());

  // Higher confidence: takes confidence, kind, a non-empty source and non-empty fields; an empty
  // value erases nothing; it counts as a change even when no field differs.
  auto higher = contact("mario@acme.it", "personal", 90);
  higher.role = "CEO";
  higher.source_url = "";
  EXPECT_EQ(persist_contacts(run_id, {higher}), 0);
  // Read again from the database; the earlier `r` is a copy that does not follow the row.
  r = rows().at("mario@acme.it");
  EXPECT_EQ(r.confidence, 90);
  EXPECT_EQ(r.email_kind, "personal");
  EXPECT_EQ(r.full_name, "Mario Rossi");
  EXPECT_EQ(r.role, "CEO");
  EXPECT_EQ(*r.source_url, "https://www.acme.it/contatti");
  EXPECT_EQ(r.status, "excluded");
  EXPECT_EQ(r.excluded_reason, OPERATOR_EXCLUDED_REASON);
  EXPECT_EQ(*r.found_at, found_at);

  // Calls the merge directly on a copy, without the database. 95 against 90 counts as a change
  // although the record brings no new text; 10 then loses and has nothing to fill in, so the row
  // needs no saving and the "generic" kind is ignored.
  ScoutContact same = r;
  EXPECT_TRUE(enrich_contact_row(same, contact("mario@acme.it", "personal", 95), "personal"));
  EXPECT_FALSE(enrich_contact_row(same, contact("mario@acme.it", "personal", 10), "generic"));
}

TEST_F(ContactStoreTest, CertifiedMailStaysExcludedWhenSeenAgain) {
  ASSERT_EQ(persist_contacts(run_id, {contact("pec@acme.it", "generic", 10)}), 1);
  // 99 against 10 wins the merge, so the record's kind replaces the row's. If the claimed
  // "personal" were merged as it came, the row would read as a personal address with a
  // certified-mail reason.
  auto again = contact("pec@acme.it", "personal", 99, "", "Anna");
  EXPECT_EQ(persist_contacts(run_id, {again}), 0);
  auto r = rows().at("pec@acme.it");
  EXPECT_EQ(r.email_kind, "pec");  // the recheck runs on every record before it is merged
  EXPECT_EQ(r.status, "excluded");
  EXPECT_EQ(r.excluded_reason, PEC_EXCLUDED_REASON);
}

TEST_F(ContactStoreTest, MemoriesGrowAfterTheCommitOnly) {
  RunMemories memories;
  // An unset memory means "not kept", so both sets have to be created, empty, before the first
  // batch for the store to fill them.
  memories.people_companies.emplace();
  memories.included_companies.emplace();
  const PersistOptions rule{.one_per_company = true};

  EXPECT_EQ(persist_contacts(run_id, {contact("mario@acme.it", "personal", 60, "https://acme.it", "Mario"),
                                      contact("anna@beta.it", "personal", 60, "https://beta.it", "Anna"),
                                      contact("info@gamma.it", "generic", 60, "https://gamma.it")},
                             rule, &memories),
            3);
  // gamma.it is missing here because its contact is generic; it still appears among the included
  // companies below, since any included contact takes the place.
  EXPECT_EQ(*memories.people_companies, (std::set<std::string>{"acme.it", "beta.it"}));
  EXPECT_EQ(*memories.included_companies, (std::set<std::string>{"acme.it", "beta.it", "gamma.it"}));
  EXPECT_EQ(memories.people_found(), 2u);
  const auto first = rows();
  EXPECT_EQ(*first.at("mario@acme.it").found_at, *first.at("info@gamma.it").found_at);  // one instant per call

  // A later address of a company holding its slot is excluded; an enriched row adds no person.
  EXPECT_EQ(persist_contacts(run_id, {contact("luca@www.acme.it", "personal", 90, "https://www.acme.it", "Luca"),
                                      contact("info@gamma.it", "personal", 90, "https://gamma.it", "Gino")},
                             rule, &memories),
            1);
  EXPECT_EQ(rows().at("luca@www.acme.it").excluded_reason, ONE_PER_COMPANY_REASON);
  EXPECT_EQ(memories.people_found(), 2u);

  // Without a memory the run's included rows are read instead.
  EXPECT_EQ(persist_contacts(run_id, {contact("sales@beta.it", "generic", 50, "https://beta.it")}, rule), 1);
  // No memory was passed, so beta.it is known as taken from Anna's included row in the database.
  EXPECT_EQ(rows().at("sales@beta.it").excluded_reason, ONE_PER_COMPANY_REASON);

  // An excluded personal row adds no person.
  EXPECT_EQ(persist_contacts(run_id, {contact("x@delta.it", "personal", 50, "https://delta.it")},
                             {.include_generic = true, .include_personal = false}, &memories),
            1);
  // delta.it was stored, but excluded by kind, so it does not count as a company with a person
  // found.
  EXPECT_EQ(memories.people_found(), 2u);
}

TEST_F(ContactStoreTest, FailureHalfWayStoresNothingAndKeepsTheMemories) {
  db::session_scope([&](db::Session& s) {
    // The trigger refuses one address alone. Mario's contact is valid by itself, so its absence
    // afterwards shows that the whole batch was rolled back and not just the failing insert.
    s.execute(
        "CREATE TRIGGER refuse_boom BEFORE INSERT ON scout_contact WHEN NEW.email = 'boom@zeta.it' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  RunMemories memories;
  memories.people_companies.emplace();
  memories.included_companies.emplace();
  EXPECT_THROW(persist_contacts(run_id,
                                {contact("mario@acme.it", "personal", 60, "https://acme.it", "Mario"),
                                 contact("boom@zeta.it", "generic", 60, "https://zeta.it")},
                                {.one_per_company = true}, &memories),
               db::DatabaseError);
  EXPECT_TRUE(rows().empty());
  // If the memories grew before the commit, acme.it would count as having its contact with no row
  // stored, and later contacts of that company would be excluded for nothing.
  EXPECT_TRUE(memories.people_companies->empty());
  EXPECT_TRUE(memories.included_companies->empty());
}

TEST_F(ContactStoreTest, MissingRunRowWritesNothing) {
  RunMemories memories;
  memories.people_companies.emplace();
  testing::LogCapture log;
  EXPECT_EQ(persist_contacts("no-such-run",
                             {contact("a@acme.it", "personal"), contact("A@acme.it "), contact("b@acme.it")},
                             {}, &memories),
            0);
  ASSERT_EQ(log.events().size(), 1u);
  EXPECT_EQ(log.events()[0].name(), "scout.contacts.run_missing_row");
  ASSERT_TRUE(log.events()[0].value("contacts_dropped"));
  EXPECT_EQ(log.events()[0].value("contacts_dropped")->as<std::int64_t>(), 2);
  EXPECT_TRUE(memories.people_companies->empty());
  // Counts the whole table, because rows() filters by the fixture's run and would miss rows stored
  // under the unknown id.
  EXPECT_EQ(db::read_scope([](db::Session& s) { return s.count<ScoutContact>(); }), 0);
}

TEST_F(ContactStoreTest, LogCarriesCountsNeverAddresses) {
  testing::LogCapture log;
  persist_contacts(run_id, {contact("mario.rossi@acme.it", "personal", 50, "https://acme.it", "Mario Rossi"),
                            contact("pec@acme.it")});
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.name(), "scout.contacts.persisted");
  // Two, because the excluded certified address is a saved row as well; pec_excluded is a part of
  // this number, not an addition to it.
  EXPECT_EQ(e.value("contacts_saved")->as<std::int64_t>(), 2);
  EXPECT_EQ(e.value("pec_excluded")->as<std::int64_t>(), 1);
  EXPECT_EQ(e.all_text().find("rossi"), std::string::npos);
}

// 1200 addresses must give look-ups of 500, 500 and 200. The sizes are read from the SQL that
// SQLite really runs, through a trace on the connection.
TEST_F(ContactStoreTest, AddressesAreLookedUpFiveHundredAtATimeInBatchOrder) {
  std::vector<ExtractedContact> batch;
  for (int i = 0; i < 1200; ++i) batch.push_back(contact("u" + std::to_string(i) + "@acme.it"));
  ASSERT_EQ(persist_contacts(run_id, batch), 1200);

  // Looking the same addresses up again: count the statements of the look-up and their sizes.
  struct Trace {
    std::vector<std::string> lookups;
  } trace;
  // A trace belongs to one connection. It is handed back before the store is called, so the
  // look-ups are seen when the store's call runs on that same connection.
  auto engine = db::get_engine();
  auto conn = engine->acquire();
  sqlite3_trace_v2(
      conn->db.getHandle(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* stmt, void*) -> int {
        // Expanded SQL has the bound values written in, which is what lets the addresses be
        // counted. The text belongs to the caller, may be null when memory runs out, and is copied
        // before being freed.
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        std::string text = sql ? sql : "";
        sqlite3_free(sql);
        // Keeps the address look-ups and leaves out the other statements of the call, such as
        // reading the run.
        if (text.find("FROM \"scout_contact\" WHERE run_id") != std::string::npos && text.find(" IN (") != std::string::npos)
          static_cast<Trace*>(ctx)->lookups.push_back(text);
        return 0;
      },
      &trace);
  engine->release(std::move(conn));
  EXPECT_EQ(persist_contacts(run_id, batch), 0);
  conn = engine->acquire();
  // Has to happen before the test returns: the connection outlives `trace`, and a later statement
  // would write through a pointer to a dead local.
  sqlite3_trace_v2(conn->db.getHandle(), 0, nullptr, nullptr);
  engine->release(std::move(conn));

  ASSERT_EQ(trace.lookups.size(), 3u);
  // Counts quoted literals by their ending; the closing quote in the pattern ties each match to
  // the end of one bound address.
  const auto count_in = [](const std::string& sql) {
    std::size_t n = 0;
    for (std::size_t p = sql.find("@acme.it'"); p != std::string::npos; p = sql.find("@acme.it'", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count_in(trace.lookups[0]), 500u);
  EXPECT_EQ(count_in(trace.lookups[1]), 500u);
  EXPECT_EQ(count_in(trace.lookups[2]), 200u);
  // The first address falls in the first look-up and the last in the third, as expected when the
  // batch is cut in its own order.
  EXPECT_NE(trace.lookups[0].find("'u0@acme.it'"), std::string::npos);
  EXPECT_NE(trace.lookups[2].find("'u1199@acme.it'"), std::string::npos);
}

}  // namespace
}  // namespace vokmar::scout
