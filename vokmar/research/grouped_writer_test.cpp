#include "vokmar/research/grouped_writer.h"

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_database.h"
#include "vokmar/models/all.h"

namespace vokmar::research {
namespace {

models::Prospect prospect(const std::string& name) {
  models::Prospect p;
  p.campaign_id = "c";
  p.full_name = name;
  p.email = name + "@azienda.it";
  p.company_name = "Azienda " + name;
  p.category = "cliente";
  return p;
}

std::vector<std::string> stored_names() {
  return db::read_scope([](db::Session& s) {
    std::vector<std::string> names;
    for (const auto& p : s.select<models::Prospect>("ORDER BY full_name")) names.push_back(p.full_name.get());
    return names;
  });
}

// Waits (without sleeping) until `ready` holds; false after 20 s.
template <class F>
bool wait_until(F ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(GroupedWriter, AlonePieceIsWrittenOnceAndItsErrorReachesTheCaller) {
  testing::TempDatabase db;
  GroupedWriter writer;
  int runs = 0;
  writer.write([&](db::Session& s) {
    ++runs;
    s.insert(prospect("anna"));
  });
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(writer.write([&](db::Session& s) {
    ++runs;
    s.insert(prospect("bruno"));
    throw std::runtime_error("refused");
  }),
               std::runtime_error);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"anna"});
}

// Three pieces arrive while a first one is being written: they go into one joint unit, which the
// failing one spoils; each is then written alone, so the other two are kept and only the failing
// caller sees an error.
TEST(GroupedWriter, PiecesArrivingMeanwhileAreJoinedAndAFailureStaysWithItsPiece) {
  testing::TempDatabase db;
  GroupedWriter writer;
  std::map<std::string, std::atomic<int>> runs;
  for (const char* name : {"first", "bruno", "carla", "dario"}) runs[name] = 0;
  auto piece_for = [&](const std::string& name, bool fails) {
    return GroupedWriter::Piece([&, name, fails](db::Session& s) {
      ++runs.at(name);
      s.insert(prospect(name));
      if (fails) throw std::runtime_error("refused " + name);
    });
  };

  bool others_queued = false;
  const GroupedWriter::Piece first = [&](db::Session& s) {
    ++runs.at("first");
    s.insert(prospect("first"));
    others_queued = wait_until([&] { return writer.waiting() == 3; });
  };
  std::thread first_thread([&] { writer.write(first); });
  ASSERT_TRUE(wait_until([&] { return runs.at("first") == 1; }));

  std::map<std::string, std::string> outcome;
  std::mutex outcome_mu;
  std::vector<std::thread> others;
  for (const auto& [name, fails] : {std::pair{"bruno", false}, std::pair{"carla", true}, std::pair{"dario", false}}) {
    others.emplace_back([&, name = std::string(name), fails = fails] {
      std::string result = "ok";
      try {
        writer.write(piece_for(name, fails));
      } catch (const std::runtime_error& e) {
        result = e.what();
      }
      std::lock_guard lock(outcome_mu);
      outcome[name] = result;
    });
  }
  first_thread.join();
  for (auto& t : others) t.join();

  EXPECT_TRUE(others_queued);
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"bruno", "ok"}, {"carla", "refused carla"}, {"dario", "ok"}}));
  // The failing piece ran in the joint unit, then alone; the others ran alone, and before it
  // in the joint unit when they were queued ahead of it.
  EXPECT_EQ(runs.at("first"), 1);
  EXPECT_EQ(runs.at("carla"), 2);
  for (const char* name : {"bruno", "dario"}) {
    EXPECT_GE(runs.at(name), 1) << name;
    EXPECT_LE(runs.at(name), 2) << name;
  }
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"bruno", "dario", "first"}));
  EXPECT_EQ(writer.waiting(), 0u);
}

// A piece with a result that runs twice (a joint unit spoilt by another piece, then alone) gives
// its caller what its committed run gave.
TEST(GroupedWriter, AResultComesFromTheRunThatWasCommitted) {
  testing::TempDatabase db;
  GroupedWriter writer;
  std::atomic<int> runs = 0;
  std::atomic<bool> started = false;
  bool others_queued = false;
  const GroupedWriter::Piece first = [&](db::Session& s) {
    started = true;
    s.insert(prospect("first"));
    others_queued = wait_until([&] { return writer.waiting() == 2; });
  };
  std::thread first_thread([&] { writer.write(first); });
  ASSERT_TRUE(wait_until([&] { return started.load(); }));
  int result = 0;
  std::thread with_result([&] {
    result = writer.write_result([&](db::Session& s) {
      s.insert(prospect("erika"));
      return ++runs;
    });
  });
  // The piece with a result is queued ahead of the failing one, so the joint unit runs it first.
  ASSERT_TRUE(wait_until([&] { return writer.waiting() == 1; }));
  std::thread failing([&] {
    EXPECT_THROW(writer.write([&](db::Session&) { throw std::runtime_error("refused"); }), std::runtime_error);
  });
  first_thread.join();
  with_result.join();
  failing.join();
  ASSERT_TRUE(others_queued);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"erika", "first"}));
}

// Pieces handed over in one call go into one unit, and a failing one is then retried alone
// without taking the others with it; each outcome comes back in the order given.
TEST(GroupedWriter, PiecesHandedOverTogetherShareAUnitAndKeepTheirOwnOutcomes) {
  testing::TempDatabase db;
  GroupedWriter writer;
  std::map<std::string, int> runs;
  auto piece_for = [&](const std::string& name, bool fails) {
    return GroupedWriter::Piece([&runs, name, fails](db::Session& s) {
      ++runs[name];
      s.insert(prospect(name));
      if (fails) throw std::runtime_error("refused " + name);
    });
  };
  const auto together = writer.write_all({piece_for("anna", false), piece_for("bruno", false)});
  ASSERT_EQ(together.size(), 2u);
  EXPECT_FALSE(together[0]);
  EXPECT_FALSE(together[1]);
  EXPECT_EQ(runs, (std::map<std::string, int>{{"anna", 1}, {"bruno", 1}}));

  const auto spoilt = writer.write_all({piece_for("carla", false), piece_for("dario", true), piece_for("elena", false)});
  ASSERT_EQ(spoilt.size(), 3u);
  EXPECT_FALSE(spoilt[0]);
  ASSERT_TRUE(spoilt[1]);
  EXPECT_THROW(std::rethrow_exception(spoilt[1]), std::runtime_error);
  EXPECT_FALSE(spoilt[2]);
  EXPECT_EQ(runs.at("dario"), 2);
  EXPECT_EQ(runs.at("carla"), 2);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"anna", "bruno", "carla", "elena"}));
  EXPECT_TRUE(writer.write_all({}).empty());
  EXPECT_EQ(writer.waiting(), 0u);
}

// A joint unit that cannot begin because another connection holds the database: a writer made to
// fail together gives every piece the database's error once, and no piece ever ran.
TEST(GroupedWriter, AUnitThatCannotBeginFailsEveryPieceAtOnceWhenAskedTo) {
  testing::TempDatabase db(true, std::chrono::milliseconds(50));
  SQLite::Database holder(db.file(), SQLite::OPEN_READWRITE);
  holder.exec("BEGIN IMMEDIATE");
  GroupedWriter writer(true);
  int runs = 0;
  const GroupedWriter::Piece piece = [&](db::Session& s) {
    ++runs;
    s.insert(prospect("anna"));
  };
  const auto errors = writer.write_all({piece, piece, piece});
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& e : errors) {
    ASSERT_TRUE(e);
    EXPECT_THROW(std::rethrow_exception(e), db::OperationalError);
  }
  EXPECT_EQ(runs, 0);
  holder.exec("ROLLBACK");
  EXPECT_TRUE(stored_names().empty());
}

}  // namespace
}  // namespace vokmar::research
