// Start-up schema work from an empty file and from databases written by earlier releases.

#include "vokmar/db/init.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <SQLiteCpp/Statement.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_database.h"
#include "vokmar/models/all.h"

namespace vokmar::db {
namespace {

using namespace models;
using testing::LogCapture;
using testing::TempDatabase;

const std::filesystem::path FIXTURES = std::filesystem::path(VOKMAR_TEST_DATA_DIR) / "db";

// Builds the database with the sqlite3 command-line tool from a committed script.
void load_fixture(const std::filesystem::path& file, const std::string& script) {
  std::string cmd = "cd '" + FIXTURES.string() + "' && sqlite3 '" + file.string() + "' < '" + script + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string dump(const std::filesystem::path& file) {
  return testing::run_command("sqlite3 '" + file.string() + "' .dump").output;
}

// Names of the indexes the database holds.
std::set<std::string> indexes_of(const std::filesystem::path& file) {
  SQLite::Database db(file);
  SQLite::Statement st(db, "SELECT name FROM sqlite_master WHERE type = 'index'");
  std::set<std::string> out;
  while (st.executeStep()) out.insert(st.getColumn(0).getString());
  return out;
}

std::set<std::string> columns_of(SQLite::Database& db, const std::string& table) {
  std::set<std::string> out;
  SQLite::Statement st(db, "SELECT name FROM pragma_table_info(?)");
  st.bind(1, table);
  while (st.executeStep()) out.insert(st.getColumn(0).getString());
  return out;
}

struct FixtureCase {
  std::string name;
  std::string script;      // empty: no file before the start
  std::vector<int> added;  // 1-based entries of the migration list expected to add their column
  std::set<std::tuple<std::string, std::string, std::string>> participations;
  std::int64_t participations_created;
  std::int64_t signatures_updated;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

class StartUp : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(StartUp, BringsTheDatabaseToTheCurrentSchemaKeepingItsData) {
  const auto& c = GetParam();
  TempDatabase tmp(false);
  if (!c.script.empty()) load_fixture(tmp.file(), c.script);
  LogCapture logs;
  init_db();

  std::vector<std::string> expected_events;
  expected_events.assign(c.added.size(), "db.migration.column_added");
  if (c.participations_created) expected_events.push_back("db.backfill.campaign_prospects");
  if (c.signatures_updated) expected_events.push_back("db.backfill.signatures");
  expected_events.push_back("db.init_db.complete");
  ASSERT_EQ(logs.names(), expected_events);
  auto entries = logs.events();
  for (std::size_t k = 0; k < c.added.size(); ++k) {
    const auto& m = MIGRATIONS[c.added[k] - 1];
    EXPECT_EQ(entries[k].value("table")->as<std::string>(), m.table);
    EXPECT_EQ(entries[k].value("column")->as<std::string>(), m.column);
  }
  if (c.participations_created) {
    EXPECT_EQ(entries[c.added.size()].value("created")->as<std::int64_t>(), c.participations_created);
  }

  // Every table holds every column of its description, and every row reads.
  {
    SQLite::Database db(tmp.file());
    EXPECT_EQ(existing_tables(db).size(), 24u);
    for_each_table([&]<typename T>() {
      auto have = columns_of(db, std::string(T::table_name));
      for (auto col : column_names<T>())
        EXPECT_TRUE(have.count(std::string(col))) << T::table_name << "." << col;
    });
    SQLite::Statement ix(db, "SELECT count(*) FROM sqlite_master WHERE name = 'ix_user_zarn_account_id'");
    ix.executeStep();
    EXPECT_EQ(ix.getColumn(0).getInt(), 1);
  }
  read_scope([](Session& s) { for_each_table([&]<typename T>() { (void)s.select<T>(); }); });

  // The indexes added to the model after a table was first created reach that table too.
  {
    const auto have = indexes_of(tmp.file());
    std::size_t declared = 0;
    for_each_table([&]<typename T>() {
      auto sqls = create_composite_index_sqls<T>();
      for (auto& sql : create_lower_index_sqls<T>()) sqls.push_back(std::move(sql));
      for (const auto& sql : sqls) {
        const auto begin = sql.find('"') + 1;
        const std::string name = sql.substr(begin, sql.find('"', begin) - begin);
        EXPECT_TRUE(have.count(name)) << name;
        ++declared;
      }
    });
    EXPECT_GT(declared, 0u);
  }

  auto parts = read_scope([](Session& s) { return s.select<CampaignProspect>(); });
  std::set<std::tuple<std::string, std::string, std::string>> got;
  for (auto& p : parts) got.emplace(p.campaign_id.get(), p.prospect_id.get(), p.status);
  EXPECT_EQ(got, c.participations);

  if (!c.script.empty()) {
    read_scope([](Session& s) {
      auto record = s.get<SendRecord>("s1");
      ASSERT_TRUE(record);
      EXPECT_EQ(record->status, "sent");
      EXPECT_FALSE(record->sent_at || record->error_code || record->error_message ||
                   record->provider_response);
      EXPECT_EQ(record->message_id, "<x1@example.it>");
      auto research = s.get<Research>("r1");
      EXPECT_FALSE(research->selected_candidate || research->reliability_flags);
      EXPECT_TRUE(research->flags_list().as_array().empty());
      EXPECT_EQ(research->signals_list(), boost::json::array({"a"}));
      auto mailbox = s.get<SenderAccount>("m1");
      EXPECT_FALSE(mailbox->smtp_use_tls.has_value());
      auto p1 = s.get<Prospect>("p1");
      EXPECT_EQ(p1->raw_row, "{\"Nome\": \"Carla\"}");
      EXPECT_EQ(p1->source_url, "");
      EXPECT_EQ(p1->detected_language_confidence, 0.0);
      EXPECT_EQ(models::to_json(*p1).at("created_at").as_string(), "2024-02-01T10:01:00+00:00");
      EXPECT_EQ(s.get<User>("u1")->signature_text, "Anna Rossi\nVendite");
      EXPECT_EQ(s.count<AuditLog>(), 1);
      EXPECT_EQ(s.get<Draft>("d1")->campaign_id, std::nullopt);
    });
  }

  // A second start changes nothing and logs only its completion.
  std::string before = dump(tmp.file());
  logs.clear();
  init_db();
  EXPECT_EQ(logs.names(), std::vector<std::string>{"db.init_db.complete"});
  EXPECT_EQ(dump(tmp.file()), before);
}

INSTANTIATE_TEST_SUITE_P(Databases, StartUp,
                         ::testing::Values(FixtureCase{"empty_file", "", {}, {}, 0, 0},
                                           FixtureCase{"first_release",
                                                       "oldest.sql",
                                                       range(1, 46),
                                                       {{"c1", "p1", "sent"}, {"c1", "p2", "drafted"}},
                                                       2,
                                                       1},
                                           FixtureCase{"before_send_status",
                                                       "before_send_status.sql",
                                                       range(42, 46),
                                                       {{"c1", "p1", "sent"}},
                                                       0,
                                                       1}),
                         [](const auto& info) { return info.param.name; });

TEST(StartUp, EmptyFileGetsItsDirectoryAndTheSameSchemaAsFreshTables) {
  auto dir = testing::make_temp_dir("init");
  auto file = dir / "x" / "y" / "vokmar.db";
  set_engine_for_testing(std::make_shared<Engine>(file));
  init_db();
  set_engine_for_testing(nullptr);
  TempDatabase fresh;  // tables made directly from the descriptions
  SQLite::Database a(file), b(fresh.file());
  auto schema = [](SQLite::Database& db) {
    std::set<std::string> out;
    SQLite::Statement st(db,
                         "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || sql FROM sqlite_master");
    while (st.executeStep()) out.insert(st.getColumn(0).getString());
    return out;
  };
  EXPECT_EQ(schema(a), schema(b));
  std::filesystem::remove_all(dir);
}

TEST(StartUp, MigrationThatFailsForAnotherReasonIsLoggedAndStopsStartUp) {
  TempDatabase tmp(false, std::chrono::milliseconds(100));
  load_fixture(tmp.file(), "before_send_status.sql");
  {
    SQLite::Database db(tmp.file(), SQLite::OPEN_READWRITE);
    create_missing_tables(db);
  }
  SQLite::Database other(tmp.file(), SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");  // another process holds the write lock
  {
    LogCapture logs;
    EXPECT_THROW(init_db(), OperationalError);
    auto names = logs.names();
    ASSERT_EQ(names, std::vector<std::string>{"db.migration.failed"});
    auto e = logs.events()[0];
    EXPECT_NE(e.value("exc_info"), nullptr);
    EXPECT_EQ(e.value("table")->as<std::string>(), "send_record");
    EXPECT_EQ(e.value("column")->as<std::string>(), "status");
  }
  other.exec("ROLLBACK");
  LogCapture logs;
  init_db();
  std::vector<std::string> expected(5, "db.migration.column_added");
  expected.push_back("db.backfill.signatures");
  expected.push_back("db.init_db.complete");
  EXPECT_EQ(logs.names(), expected);
}

// An index whose name is taken by another table: the user table's own index is left out
// silently; a speed-only index is logged with its table; start-up goes on either way.
TEST(StartUp, IndexWhoseNameIsTakenLeavesStartUpGoing) {
  struct Case {
    const char* index;
    std::vector<std::string> logged;
    const char* table;  // of the logged failure, if any
  };
  const Case cases[] = {
      {"ix_user_zarn_account_id", {"db.init_db.complete"}, nullptr},
      {"ix_tracking_event_tracking_id_event_type_timestamp", {"db.index.create_failed", "db.init_db.complete"},
       "tracking_event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TempDatabase tmp;
    {
      SQLite::Database db(tmp.file(), SQLite::OPEN_READWRITE);
      db.exec(std::string("DROP INDEX ") + c.index);
      db.exec(std::string("CREATE TABLE ") + c.index + " (x)");
    }
    LogCapture logs;
    EXPECT_NO_THROW(init_db());
    EXPECT_EQ(logs.names(), c.logged);
    if (c.table) {
      EXPECT_EQ(logs.events()[0].value("table")->as<std::string>(), c.table);
    }
  }
}

TEST(StartUp, ParticipationRemovedByAnOperatorIsNotRestored) {
  TempDatabase tmp(false);
  load_fixture(tmp.file(), "oldest.sql");
  init_db();
  session_scope([](Session& s) { s.execute("DELETE FROM campaign_prospect WHERE prospect_id = 'p2'"); });
  LogCapture logs;
  init_db();
  EXPECT_EQ(logs.names(), std::vector<std::string>{"db.init_db.complete"});
  EXPECT_EQ(read_scope([](Session& s) { return s.count<CampaignProspect>("WHERE prospect_id = 'p2'"); }), 0);
}

TEST(StartUp, SignatureBackFillTouchesOnlyEmptyTextsWithAPlainSignature) {
  TempDatabase tmp;
  session_scope([](Session& s) {
    s.insert(User{.id = "copy",
                  .full_name = "a",
                  .email = "a@x.it",
                  .default_signature = "Firma",
                  .signature_text = ""});
    s.insert(User{.id = "keep",
                  .full_name = "c",
                  .email = "c@x.it",
                  .default_signature = "X",
                  .signature_text = "Mia"});
    s.insert(User{.id = "none", .full_name = "d", .email = "d@x.it"});
  });
  EXPECT_EQ(backfill_signatures(), 1);
  read_scope([](Session& s) {
    EXPECT_EQ(s.get<User>("copy")->signature_text, "Firma");
    EXPECT_EQ(s.get<User>("keep")->signature_text, "Mia");
    EXPECT_EQ(s.get<User>("none")->signature_text, "");
  });
  EXPECT_EQ(backfill_signatures(), 0);
}

}  // namespace
}  // namespace vokmar::db
