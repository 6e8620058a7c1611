// The scout routes of the real executable: the runs newest first, a run's contacts in their two
// orders, counts, the page's filters and clamps, 404 for a run without a row, and the export read
// back by the import's reader.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>

#include "tests/integration/installation.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/imports/xlsx_reader.h"
#include "vokmar/models/scout.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
using models::ScoutContact;
using models::ScoutRun;

// Seeds runs and contacts straight into the database, then checks what the server answers for them
// over HTTP. One signed-in Installation serves the whole suite, so the test process and the server
// must work on the same data. The helpers build rows and commit them; the fixture fetches a
// target, checks its status and hands back parsed JSON. Nothing clears rows between tests, so a
// test works on a run of its own and finds it by id instead of counting on an empty database.
constexpr const char* RUN_NOT_FOUND = "Run Scout non trovato";

// The text must be in the stored form, since the parse result is dereferenced unchecked.
models::DateTime at(const char* text) { return *core::parse_stored_instant(text); }

ScoutContact row(const std::string& run_id, std::string company, std::string email, std::string kind,
                 std::string status) {
  ScoutContact c;
  c.run_id = run_id;
  c.company_name = std::move(company);
  c.email = std::move(email);
  c.email_kind = std::move(kind);
  c.status = std::move(status);
  c.source_url = "https://acme.it/contatti";
  // Half an hour before midnight: a shift of one hour forward would turn the day into 2026-03-15,
  // and the export test's date cell would show it.
  c.found_at = at("2026-03-14 23:30:00.000000");
  return c;
}

std::string new_run(const char* created, const char* status = "done", bool dry = false) {
  ScoutRun run;
  run.query_text = "aziende";
  run.created_at = at(created);
  run.status = status;
  run.dry_run = dry;
  db::session_scope([&](db::Session& s) { s.insert(run); });
  return run.id;
}

// One session takes the whole list. A contact is accepted even when its run_id has no run row,
// which the not-found test relies on.
void add(const std::vector<ScoutContact>& rows) {
  db::session_scope([&](db::Session& s) {
    for (const auto& r : rows) s.insert(r);
  });
}

class ScoutRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    // A fatal assertion returns from this function, so a server that did not come up is not asked
    // to sign in.
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  // A wrong status is reported but does not stop the test. The body is parsed whatever the status,
  // and json::parse throws on anything but JSON, so the 404 and 422 answers must carry JSON too.
  static json::value get(const std::string& target, unsigned status = 200) {
    auto r = inst_->call("GET", target);
    EXPECT_EQ(r.status, status) << target << " " << r.body;
    return json::parse(r.body);
  }
  static std::vector<std::string> emails(const json::value& items) {
    std::vector<std::string> out;
    for (const auto& i : items.as_array()) out.emplace_back(i.at("email").as_string());
    return out;
  }
  static Installation* inst_;
};
Installation* ScoutRoutesTest::inst_ = nullptr;

TEST_F(ScoutRoutesTest, RunsNewestFirstWhateverTheirStatus) {
  // The older run is inserted first, so a list in insertion order would fail the position check
  // below.
  const auto ten = new_run("2020-01-01 10:00:00.000000", "failed", true);
  const auto eleven = new_run("2020-01-01 11:00:00.000000", "queued");
  auto runs = get("/api/scout/runs").as_array();
  std::vector<std::string> ids;
  for (const auto& r : runs) ids.emplace_back(r.at("id").as_string());
  // Runs of other tests may be in the list as well, so the two are located by id and only their
  // relative order is compared.
  auto pos_ten = std::find(ids.begin(), ids.end(), ten);
  auto pos_eleven = std::find(ids.begin(), ids.end(), eleven);
  ASSERT_NE(pos_ten, ids.end());
  ASSERT_NE(pos_eleven, ids.end());
  EXPECT_LT(pos_eleven, pos_ten);
  // ids was filled in step with runs, so a position in one is an index into the other.
  const auto& item = runs[static_cast<std::size_t>(pos_ten - ids.begin())].as_object();
  // A boost::json object iterates in the order its keys were added, so this comparison fixes the
  // order of the fields as well as their names.
  std::vector<std::string> keys;
  for (const auto& kv : item) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "user_id", "query_text", "target_role", "zone", "purpose", "status",
                                            "dry_run", "companies_found", "contacts_found", "error", "created_at",
                                            "finished_at", "expires_at"}));
  EXPECT_EQ(item.at("created_at"), "2020-01-01T10:00:00+00:00");
  EXPECT_TRUE(item.at("dry_run").as_bool());
}

TEST_F(ScoutRoutesTest, TheWholeListAndThePageOrderApart) {
  const auto run = new_run("2026-01-01 09:00:00.000000");
  // "Aaa" would come first by name alone, yet it ends both lists because it is excluded. The whole
  // list puts a@ before b@, as when "acme" and " ACME" count as the same name and the address
  // decides. The page puts " ACME" first, as a plain comparison does, a space sorting before
  // letters.
  add({row(run, "acme", "a@acme.it", "generic", "included"), row(run, " ACME", "b@acme.it", "generic", "included"),
       row(run, "Aaa", "c@aaa.it", "generic", "excluded")});
  EXPECT_EQ(emails(get("/api/scout/runs/" + run + "/contacts")),
            (std::vector<std::string>{"a@acme.it", "b@acme.it", "c@aaa.it"}));
  EXPECT_EQ(emails(get("/api/scout/runs/" + run + "/contacts/page").at("items")),
            (std::vector<std::string>{"b@acme.it", "a@acme.it", "c@aaa.it"}));
}

TEST_F(ScoutRoutesTest, CountsFiltersAndClamps) {
  const auto run = new_run("2026-01-01 09:00:00.000000");
  std::vector<ScoutContact> rows;
  int n = 0;
  const auto put = [&](int count, const char* kind, const char* status) {
    for (int i = 0; i < count; ++i) rows.push_back(row(run, "Co", "r" + std::to_string(n++) + "@co.it", kind, status));
  };
  put(3, "personal", "included");
  put(1, "personal", "excluded");
  put(5, "generic", "included");
  put(2, "pec", "excluded");
  add(rows);
  const std::string base = "/api/scout/runs/" + run + "/contacts";
  // From the rows above: included 3 + 5 = 8, excluded 1 + 2 = 3, personal 3 + 1 = 4. JSON objects
  // compare equal whatever the order of their keys.
  EXPECT_EQ(get(base + "/summary"), json::parse(R"({"total": 11, "included": 8, "excluded": 3, "personal": 4,
                                                    "personal_included": 3, "generic": 5, "pec": 2})"));

  struct Case {
    const char* query;
    std::int64_t total, offset, limit;
    std::size_t items;
  };
  // An explicit filter=excluded wins over hide_excluded and still gives 3, while filter=all gives
  // way to it: 11 - 3 = 8. The limit is held between 1 and 500 and a negative offset becomes 0. An
  // offset past the end is echoed as it came, with the full total and no items; offset 10 of 11
  // rows leaves one.
  const Case cases[] = {
      {"", 11, 0, 100, 11},
      {"?filter=excluded&hide_excluded=true", 3, 0, 100, 3},
      {"?filter=all&hide_excluded=true", 8, 0, 100, 8},
      {"?filter=personal", 4, 0, 100, 4},
      {"?filter=generic&hide_excluded=1", 5, 0, 100, 5},
      {"?filter=included", 8, 0, 100, 8},
      {"?limit=0", 11, 0, 1, 1},
      {"?limit=1000", 11, 0, 500, 11},
      {"?limit=600&offset=-5", 11, 0, 500, 11},
      {"?offset=-3&limit=2", 11, 0, 2, 2},
      {"?offset=50", 11, 50, 100, 0},
      {"?offset=10&limit=5", 11, 10, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto page = get(base + "/page" + c.query).as_object();
    EXPECT_EQ(page.at("total").as_int64(), c.total);
    EXPECT_EQ(page.at("offset").as_int64(), c.offset);
    EXPECT_EQ(page.at("limit").as_int64(), c.limit);
    EXPECT_EQ(page.at("items").as_array().size(), c.items);
  }
  // Certified mail shows only under "all" and "excluded".
  for (const char* f : {"personal", "generic", "included"}) {
    // The page is kept in a variable because the loop below walks a reference into it; a temporary
    // would be gone before the first step.
    const json::value page = get(base + "/page?filter=" + std::string(f));
    for (const auto& i : page.at("items").as_array()) EXPECT_NE(i.at("email_kind"), "pec") << f;
  }
  // Values that cannot be read are refused, unlike numbers out of range, which are clamped.
  for (const char* q : {"?filter=pec", "?limit=abc", "?hide_excluded=maybe"}) get(base + "/page" + q, 422);
}

TEST_F(ScoutRoutesTest, ARunWithoutARowIsNotFound) {
  // The contact exists but its run does not, so the 404 must come from looking up the run and not
  // from an empty contact list.
  add({row("ghost-run", "Co", "x@co.it", "generic", "included")});
  for (const char* tail : {"/contacts", "/contacts/summary", "/contacts/page", "/export"})
    EXPECT_EQ(get(std::string("/api/scout/runs/ghost-run") + tail, 404).at("detail"), RUN_NOT_FOUND) << tail;
  // The opposite case: a run with a row and no contacts answers 200 with an empty array.
  const auto queued = new_run("2026-01-01 09:00:00.000000", "queued");
  EXPECT_TRUE(get("/api/scout/runs/" + queued + "/contacts").as_array().empty());
}

TEST_F(ScoutRoutesTest, ExportReadBackByTheImport) {
  ScoutRun run;
  run.query_text = "aziende";
  run.target_role = "  Titolare ";
  run.zone = "Toscana";
  db::session_scope([&](db::Session& s) { s.insert(run); });
  auto named = row(run.id, "Beta", "z@beta.it", "personal", "included");
  named.full_name = " Mario Rossi ";
  // A name that looks like a formula must come back from the sheet as the same plain text.
  auto formula = row(run.id, "=HYPERLINK(\"http://x\")", "f@f.it", "generic", "included");
  // b@ goes in before a@ and must come out after it. Five contacts are stored and four are
  // expected back, since the excluded "Gone" is left out.
  add({named, formula, row(run.id, "acme", "b@acme.it", "generic", "included"),
       row(run.id, " Acme ", "a@acme.it", "generic", "included"), row(run.id, "Gone", "g@g.it", "generic", "excluded")});

  auto r = inst_->call("GET", "/api/scout/runs/" + run.id + "/export");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  const std::string disposition = r.header("Content-Disposition");
  EXPECT_TRUE(disposition.starts_with("attachment; filename=\"scout_contatti_")) << disposition;
  EXPECT_TRUE(disposition.ends_with(".xlsx\"")) << disposition;

  TempDir dir("export");
  const auto file = dir.path() / "export.xlsx";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // read_xlsx opens it. Binary mode keeps the bytes of the archive as they are.
  std::ofstream(file, std::ios::binary) << r.body;
  const auto table = imports::read_xlsx(file.string(), ".xlsx");
  EXPECT_EQ(table.headers(), (std::vector<std::string>{"Nome", "Email", "Azienda", "Ruolo", "Categoria", "Sito web",
                                                       "Telefono", "Fonte (URL)", "Data raccolta", "Base giuridica"}));
  ASSERT_EQ(table.row_count(), 4u);
  // Row 0 is the first row below the headers. An absent cell reads as an empty string.
  const auto cell = [&](std::size_t row, std::size_t col) { return std::string(table.cell(row, col).value_or("")); };
  // "=HYPERLINK" sorts first by code point, then the two Acme rows by address, then Beta.
  EXPECT_EQ(cell(0, 0), "=HYPERLINK(\"http://x\")");
  EXPECT_EQ(cell(1, 1), "a@acme.it");
  EXPECT_EQ(cell(2, 1), "b@acme.it");
  // The first column holds the trimmed full name; the row with no full name showed its company
  // there.
  EXPECT_EQ(cell(3, 0), "Mario Rossi");
  EXPECT_EQ(cell(3, 2), "Beta");
  // The trimmed role and the zone of the run, joined by a dash, make the category of its contacts.
  EXPECT_EQ(cell(3, 4), "Titolare \u2014 Toscana");
  EXPECT_EQ(cell(3, 8), "2026-03-14");
  EXPECT_EQ(cell(3, 9), "Legittimo interesse B2B (art. 6.1.f GDPR) \u2014 dato pubblicato dall'azienda");
  // Nothing of the writer's work is left under the data root.
  EXPECT_TRUE(!std::filesystem::exists(inst_->root() / "tmp") || std::filesystem::is_empty(inst_->root() / "tmp"));
}

}  // namespace
}  // namespace vokmar::testing
