// Units of work: commit, rollback, failing commit, visibility of own writes, concurrent writers,
// nested units, read-only units; the engine's file and address.

#include "vokmar/db/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "tests/support/temp_database.h"
#include "vokmar/models/all.h"

namespace vokmar::db {
namespace {

using namespace std::chrono;
using models::Prospect;
using models::User;
using testing::TempDatabase;

Prospect prospect(const std::string& name) {
  return Prospect{.campaign_id = "c1", .full_name = name, .email = name + "@example.it", .category = "k"};
}

std::int64_t prospects() {
  return read_scope([](Session& s) { return s.count<Prospect>(); });
}

struct BlockError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(SessionScope, CommitsOnNormalReturnAndRecordsStayReadable) {
  TempDatabase tmp;
  Prospect p = session_scope([](Session& s) {
    Prospect p = prospect("anna");
    s.insert(p);
    return p;
  });
  EXPECT_EQ(p.id.size(), 36u);
  EXPECT_EQ(p.status, "new");
  auto back = read_scope([&](Session& s) { return s.get<Prospect>(p.id); });
  ASSERT_TRUE(back);
  EXPECT_EQ(models::to_json(*back), models::to_json(p));
}

TEST(SessionScope, ErrorInBlockRollsBackAndReachesTheCallerUnchanged) {
  TempDatabase tmp;
  try {
    session_scope([](Session& s) {
      s.insert(prospect("a"));
      s.insert(prospect("b"));
      throw BlockError("stop here");
    });
    FAIL();
  } catch (const BlockError& e) {
    EXPECT_STREQ(e.what(), "stop here");
  }
  EXPECT_EQ(prospects(), 0);
  // A database error inside the block: the earlier inserts of the block go too.
  EXPECT_THROW(session_scope([](Session& s) {
                 s.insert(prospect("a"));
                 s.insert(User{.full_name = "no email"});
               }),
               IntegrityError);
  EXPECT_EQ(prospects(), 0);
}

TEST(SessionScope, OwnWritesAreVisibleToOwnQueries) {
  TempDatabase tmp;
  session_scope([](Session& s) {
    Prospect p = prospect("anna");
    s.insert(p);
    EXPECT_EQ(s.count<Prospect>("WHERE email = ?", "anna@example.it"), 1);
    p.status = "drafted";
    s.update(p);
    EXPECT_EQ(s.one<Prospect>("WHERE id = ?", p.id).status, "drafted");
    EXPECT_EQ(s.remove(p), 1);
    EXPECT_FALSE(s.get<Prospect>(p.id));
  });
}

TEST(SessionScope, FailingCommitRollsBackAndRaises) {
  TempDatabase tmp(true, milliseconds(200));
  // Another connection holds a read lock: the commit cannot take the exclusive lock it needs.
  SQLite::Database reader(tmp.file(), SQLite::OPEN_READWRITE);
  reader.exec("BEGIN");
  reader.exec("SELECT count(*) FROM prospect");
  try {
    session_scope([](Session& s) { s.insert(prospect("late")); });
    FAIL() << "commit succeeded";
  } catch (const OperationalError& e) {
    EXPECT_EQ(e.code() & 0xFF, SQLITE_BUSY);
  }
  reader.exec("COMMIT");
  EXPECT_EQ(prospects(), 0);
  // The connection went back clean: the next unit works.
  session_scope([](Session& s) { s.insert(prospect("next")); });
  EXPECT_EQ(prospects(), 1);
}

TEST(SessionScope, CommitInsideTheBlockKeepsTheWorkSoFar) {
  TempDatabase tmp;
  EXPECT_THROW(session_scope([](Session& s) {
                 s.insert(prospect("kept"));
                 s.commit();
                 s.insert(prospect("lost"));
                 throw BlockError("after commit");
               }),
               BlockError);
  auto names = read_scope([](Session& s) { return s.column<std::string>("SELECT full_name FROM prospect"); });
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST(SessionScope, SecondWriterWaitsForTheFirstAndProceeds) {
  TempDatabase tmp;
  std::promise<void> first_inside;
  std::atomic<std::int64_t> first_committed_at{0};
  std::thread first([&] {
    session_scope([&](Session& s) {
      s.insert(prospect("first"));
      first_inside.set_value();
      std::this_thread::sleep_for(milliseconds(300));
      first_committed_at = steady_clock::now().time_since_epoch().count();
    });
  });
  first_inside.get_future().wait();
  std::int64_t second_began_at = 0;
  session_scope([&](Session& s) {
    second_began_at = steady_clock::now().time_since_epoch().count();
    // Sees the first writer's row: it began after that commit.
    EXPECT_EQ(s.count<Prospect>(), 1);
    s.insert(prospect("second"));
  });
  first.join();
  EXPECT_GE(second_began_at, first_committed_at.load());
  EXPECT_EQ(prospects(), 2);
}

TEST(SessionScope, SecondWriterGivesUpAfterTheBusyTimeout) {
  TempDatabase tmp(true, milliseconds(150));
  SQLite::Database other(tmp.file(), SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");
  auto t0 = steady_clock::now();
  EXPECT_THROW(session_scope([](Session& s) { s.insert(prospect("x")); }), OperationalError);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(140));
  other.exec("ROLLBACK");
  EXPECT_EQ(prospects(), 0);
}

TEST(SessionScope, WriterInsideAUnitOfTheSameThreadIsRefusedAtOnce) {
  TempDatabase tmp;
  auto t0 = steady_clock::now();
  session_scope([](Session& outer) {
    outer.insert(prospect("outer"));
    EXPECT_THROW(session_scope([](Session& s) { s.insert(prospect("inner")); }), NestedUnitError);
    // A reader inside a writer is fine: it sees only committed data.
    EXPECT_EQ(read_scope([](Session& s) { return s.count<Prospect>(); }), 0);
  });
  read_scope([](Session&) { EXPECT_THROW(session_scope([](Session&) {}), NestedUnitError); });
  EXPECT_LT(steady_clock::now() - t0, seconds(5));
  EXPECT_EQ(prospects(), 1);
  // Other threads are not affected by this thread's open unit.
  session_scope([](Session& s) {
    s.insert(prospect("a"));
    s.commit();
    auto other = std::async(std::launch::async,
                            [] { return read_scope([](Session& s2) { return s2.count<Prospect>(); }); });
    EXPECT_EQ(other.get(), 2);
  });
}

TEST(ReadScope, RefusesStatementsThatWrite) {
  TempDatabase tmp;
  EXPECT_THROW(read_scope([](Session& s) { s.insert(prospect("x")); }), ReadOnlyUnitError);
  EXPECT_THROW(read_scope([](Session& s) { s.execute("DELETE FROM prospect"); }), ReadOnlyUnitError);
  EXPECT_EQ(prospects(), 0);
}

TEST(Session, QueriesBindEveryValueAndChunkLongLists) {
  TempDatabase tmp;
  std::vector<std::string> ids;
  session_scope([&](Session& s) {
    for (int i = 0; i < 1203; ++i) {
      Prospect p = prospect("p" + std::to_string(i));
      s.insert(p);
      if (i % 2 == 0) ids.push_back(p.id);
    }
    s.insert(prospect("o'hara\"; DROP TABLE prospect; --"));
  });
  read_scope([&](Session& s) {
    EXPECT_EQ(s.select_in<Prospect>("id", ids).size(), ids.size());
    EXPECT_THROW(s.select_in<Prospect>("id; DROP TABLE prospect", ids), core::ValueError);
    EXPECT_EQ(s.count<Prospect>("WHERE full_name = ?", "o'hara\"; DROP TABLE prospect; --"), 1);
    EXPECT_EQ(s.first<Prospect>("WHERE full_name = ?", "nobody"), std::nullopt);
    EXPECT_THROW(s.one<Prospect>("WHERE full_name LIKE ?", "p1%"), MultipleResultsError);
    EXPECT_THROW(s.one<Prospect>("WHERE full_name = ?", "nobody"), NoResultError);
    EXPECT_EQ(s.scalar<std::int64_t>("SELECT count(*) FROM prospect WHERE full_name LIKE ?", "p12%"), 14);
  });
  EXPECT_THROW(session_scope([](Session& s) { s.update(prospect("never stored")); }), NoResultError);
}

// A leading condition with its own value, then the long list in chunks.
TEST(Session, InListAfterAWhereClauseBindsTheLeadingValueInEveryChunk) {
  TempDatabase tmp;
  std::vector<std::string> ids;
  session_scope([&](Session& s) {
    for (int i = 0; i < 1203; ++i) {
      Prospect p = prospect("p" + std::to_string(i));
      p.campaign_id = i % 3 == 0 ? "c1" : "c2";
      s.insert(p);
      ids.push_back(p.id);
    }
  });
  ids.push_back("no such id");
  std::set<std::string> seen;
  read_scope([&](Session& s) {
    s.for_each_row_in_where(
        "SELECT id FROM prospect WHERE campaign_id = ?", "id", ids,
        [&](sqlite3_stmt* st) { seen.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))); }, "c1");
  });
  EXPECT_EQ(seen.size(), 401u);
  for (std::size_t i = 0; i < 1203; ++i) EXPECT_EQ(seen.count(ids[i]) == 1, i % 3 == 0) << i;
}

// The set holds each id once, is empty at the start of every unit, whether the one before
// committed or failed, and needs a unit that may write.
TEST(IdSet, HoldsEachIdOnceForOneUnitOfWork) {
  TempDatabase tmp;
  session_scope([](Session& s) {
    for (auto name : {"a", "b", "c"}) s.insert(Prospect{.id = name, .campaign_id = "c1", .full_name = name,
                                                         .email = std::string(name) + "@example.it", .category = "k"});
  });
  const auto deleted = session_scope([](Session& s) {
    IdSet ids(s);
    for (auto id : {"a", "c", "a", "zz"}) ids.add(id);
    EXPECT_EQ(ids.size(), 3);
    return s.execute("DELETE FROM prospect WHERE id IN (SELECT id FROM temp.id_set)");
  });
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(prospects(), 1);
  EXPECT_THROW(session_scope([](Session& s) {
                 IdSet ids(s);
                 ids.add("b");
                 throw BlockError("stop");
               }),
               BlockError);
  // Several units on the one pooled connection: each finds the set empty.
  for (int i = 0; i < 3; ++i)
    session_scope([](Session& s) {
      EXPECT_EQ(s.scalar<std::int64_t>("SELECT count(*) FROM temp.id_set"), 0);
      IdSet ids(s);
      EXPECT_EQ(ids.size(), 0);
      ids.add("x");
    });
  EXPECT_EQ(prospects(), 1);
  EXPECT_THROW(read_scope([](Session& s) { IdSet ids(s); }), ReadOnlyUnitError);
}

// The per-table statements stay usable when the connection's statement cache is emptied, and a
// record whose texts were borrowed by an insert can change or go away before the next statement.
TEST(Session, StatementCacheOverflowAndBorrowedTextsLeaveLaterStatementsCorrect) {
  TempDatabase tmp;
  session_scope([](Session& s) {
    {
      Prospect gone = prospect("temporary");
      s.insert(gone);
      gone.full_name = std::string(200, 'x');  // the bound text changes after the run
    }
    for (int i = 0; i < 300; ++i)  // more distinct texts than the cache keeps
      EXPECT_EQ(s.scalar<std::int64_t>(Sql::assembled("SELECT " + std::to_string(i))), i);
    s.insert(prospect("after"));
    EXPECT_EQ(s.select<Prospect>().size(), 2u);
  });
  read_scope([](Session& s) {
    auto rows = s.select<Prospect>("ORDER BY full_name");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0].full_name, "after");
    EXPECT_EQ(*rows[1].full_name, "temporary");
    // the size remembered from a larger result neither limits nor pads a smaller one
    EXPECT_EQ(s.select<Prospect>().size(), 2u);
  });
  session_scope([](Session& s) { s.insert(prospect("third")); });
  EXPECT_EQ(read_scope([](Session& s) { return s.select<Prospect>(); }).size(), 3u);
}

// The insert and update statements are kept ready between runs: a run the database refused, or
// the same text run through execute() with values of its own, leaves the next run correct.
TEST(Session, StatementsReusedAfterRefusedRowsAndOtherRunsStoreWhatTheyAreGiven) {
  TempDatabase tmp;
  session_scope([](Session& s) {
    Prospect first = prospect("first");
    first.role_from_excel = "CEO";
    s.insert(first);
    EXPECT_THROW(s.insert(first), IntegrityError);  // same key
    Prospect missing = prospect("missing");
    missing.category.reset();
    EXPECT_THROW(s.insert(missing), IntegrityError);  // NOT NULL
    s.insert(prospect("second"));  // no role: stored as NULL, not the role bound before
    first.full_name = "first, renamed";
    s.update(first);
    EXPECT_THROW(s.update(prospect("nobody")), NoResultError);
    EXPECT_EQ(s.execute(Sql::assembled(models::insert_sql<Prospect>()), "k3", "c1", "third", "third@example.it", "",
                        nullptr, "k", "{}", "new", first.created_at, first.created_at, "", "", 0.0, ""),
              1);
    s.insert(prospect("fourth"));
  });
  read_scope([](Session& s) {
    auto rows = s.select<Prospect>("ORDER BY full_name");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(*rows[0].full_name, "first, renamed");
    EXPECT_EQ(rows[0].role_from_excel, std::optional<std::string>("CEO"));
    EXPECT_EQ(*rows[1].full_name, "fourth");
    EXPECT_EQ(*rows[2].full_name, "second");
    EXPECT_EQ(rows[2].role_from_excel, std::nullopt);
    EXPECT_EQ(*rows[3].full_name, "third");
    EXPECT_EQ(rows[3].id, "k3");
  });
}

TEST(Engine, CreatesTheMissingDirectoryAndTheFileAtFirstConnection) {
  auto dir = testing::make_temp_dir("engine");
  auto file = dir / "a" / "b" / "vokmar.db";
  auto engine = std::make_shared<Engine>(file);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  EXPECT_FALSE(std::filesystem::exists(file));
  set_engine_for_testing(engine);
  read_scope([](Session&) {});
  EXPECT_TRUE(std::filesystem::exists(file));
  set_engine_for_testing(nullptr);
  std::filesystem::remove_all(dir);
}

// Forty readers at once, then forty more: the second burst finds the first one's connections,
// none opened anew.
TEST(Engine, KeepsAsManyConnectionsAsReadersAtOnce) {
  TempDatabase tmp;
  Engine& engine = tmp.engine();
  std::vector<std::unique_ptr<Connection>> held;
  std::set<const Connection*> first;
  for (int i = 0; i < 40; ++i) {
    held.push_back(engine.acquire());
    first.insert(held.back().get());
  }
  for (auto& c : held) engine.release(std::move(c));
  held.clear();
  for (int i = 0; i < 40; ++i) {
    held.push_back(engine.acquire());
    EXPECT_TRUE(first.contains(held.back().get())) << "connection " << i << " was opened anew";
  }
  for (auto& c : held) engine.release(std::move(c));
}

// A reader's page cache is small and reads go through the mapped file; the unit that writes has
// the large cache while it runs, and its connection goes back to the small one after.
TEST(Engine, OnlyTheWriterHoldsTheLargePageCache) {
  TempDatabase tmp;
  const auto cache = [](Session& s) { return s.scalar<std::int64_t>("PRAGMA cache_size").value_or(0); };
  EXPECT_EQ(read_scope(cache), -1024);
  EXPECT_GT(read_scope([](Session& s) { return s.scalar<std::int64_t>("PRAGMA mmap_size").value_or(0); }), 0);
  EXPECT_EQ(session_scope(cache), -65536);
  EXPECT_EQ(read_scope(cache), -1024);
  try {
    session_scope([](Session&) { throw BlockError("fails"); });
  } catch (const BlockError&) {
  }
  std::set<std::int64_t> after;
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 4; ++i) held.push_back(tmp.engine().acquire());
  for (auto& c : held) after.insert(c->cache_kib);
  for (auto& c : held) tmp.engine().release(std::move(c));
  EXPECT_EQ(after, (std::set<std::int64_t>{1024}));
}

TEST(Engine, AddressIsTheSqliteUrlPath) {
  struct Case {
    const char* url;
    const char* path;  // nullptr: refused
  } cases[] = {{"sqlite:///./data/vokmar.db", "./data/vokmar.db"},
               {"sqlite:////var/lib/v.db", "/var/lib/v.db"},
               {"sqlite:///rel.db", "rel.db"},
               {"sqlite:///", nullptr},
               {"postgresql://host/db", nullptr},
               {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.path)
      EXPECT_EQ(database_path_from_url(c.url), std::filesystem::path(c.path));
    else
      EXPECT_THROW(database_path_from_url(c.url), core::ValueError);
  }
}

}  // namespace
}  // namespace vokmar::db
