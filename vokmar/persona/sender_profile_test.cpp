// The sender persona on a real SQLite file: reads that never create a row, writes that replace
// the four trimmed fields and move updated_at, what counts as configured, and twenty first saves
// of one persona at once.
#include "vokmar/persona/sender_profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_database.h"
#include "vokmar/core/clock.h"
#include "vokmar/db/engine.h"

namespace vokmar::persona {
namespace {

using models::SenderProfile;
using testing::TempDatabase;

std::int64_t rows() {
  return db::read_scope([](db::Session& s) { return s.count<SenderProfile>(); });
}

TEST(SenderProfileRead, BlankIdGivesNoneWithoutAQuery) {
  TempDatabase no_tables(/*with_tables=*/false);  // any query would fail: there is no table
  for (const char* id : {"", " ", "\t\n", "\u00a0"}) EXPECT_FALSE(get_sender_profile(id)) << '"' << id << '"';
}

TEST(SenderProfileRead, ReadingNeverCreatesARow) {
  TempDatabase db;
  EXPECT_FALSE(get_sender_profile("op-1"));
  EXPECT_FALSE(get_sender_profile("op-1"));
  EXPECT_EQ(rows(), 0);
  upsert_sender_profile("op-1", "Giulia", "Neri");
  EXPECT_TRUE(get_sender_profile("op-1"));
  EXPECT_FALSE(get_sender_profile(" op-1 "));  // the id exactly as given
}

TEST(SenderProfileWrite, ReplacesTheFourTrimmedFieldsAndMovesUpdatedAt) {
  TempDatabase db;
  core::FixedClock clock(core::Instant(std::chrono::seconds(1'800'000'000)));
  SenderProfile first = upsert_sender_profile("op-1", "  Anna Maria ", "\tRossi\n", " femminile ", "  Direttrice vendite ");
  EXPECT_EQ(first.id.get(), "op-1");
  EXPECT_EQ(first.first_name, "Anna Maria");
  EXPECT_EQ(first.last_name, "Rossi");
  EXPECT_EQ(first.grammatical_gender, "femminile");
  EXPECT_EQ(first.role_title, "Direttrice vendite");
  EXPECT_EQ(first.updated_at.instant(), clock.now());

  // A returned profile is a copy: changing it writes nothing.
  first.first_name = "Cambiato";
  EXPECT_EQ(get_sender_profile("op-1")->first_name, "Anna Maria");

  // Same values, later: the row moves its instant. Gender and role left out are cleared; a
  // gender outside the vocabulary is stored trimmed and otherwise unchanged.
  clock.advance(std::chrono::seconds(5));
  const SenderProfile second = upsert_sender_profile("op-1", "Anna Maria", "Rossi");
  EXPECT_EQ(second.grammatical_gender, "");
  EXPECT_EQ(second.role_title, "");
  EXPECT_EQ(second.updated_at.instant(), clock.now());
  clock.advance(std::chrono::seconds(5));
  const SenderProfile third = upsert_sender_profile("op-1", "Anna Maria", "Rossi", " MASCHILE ");
  EXPECT_EQ(third.grammatical_gender, "MASCHILE");
  EXPECT_GT(third.updated_at.instant(), second.updated_at.instant());
  EXPECT_EQ(rows(), 1);
  const auto stored = get_sender_profile("op-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->grammatical_gender, "MASCHILE");
  EXPECT_EQ(stored->updated_at.instant(), third.updated_at.instant());
}

TEST(SenderProfileFilled, FirstOrLastNameCounts) {
  struct Case {
    const char* label;
    std::optional<SenderProfile> profile;
    bool filled;
  } cases[] = {
      {"none", std::nullopt, false},
      {"gender and role only", SenderProfile{.id = "a", .grammatical_gender = "neutro", .role_title = "CEO"}, false},
      {"last name only", SenderProfile{.id = "a", .last_name = "Neri"}, true},
      {"first name only", SenderProfile{.id = "a", .first_name = "Giulia"}, true},
      {"blank first name, empty last", SenderProfile{.id = "a", .first_name = "   "}, false},
      {"nothing", SenderProfile{.id = "a"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sender_profile_filled(c.profile), c.filled) << c.label;
}

// Twenty first saves of one persona at once: each succeeds, one row remains, holding one of them
// whole.
TEST(SenderProfileWrite, ConcurrentFirstSavesAllSucceed) {
  TempDatabase db;
  constexpr int N = 20;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([i, &ready, &failures] {
      ready.fetch_add(1);
      while (ready.load() < N) std::this_thread::yield();
      try {
        const std::string n = std::to_string(i);
        const SenderProfile p = upsert_sender_profile("op-1", "Nome" + n, "Cognome" + n, "neutro", "Ruolo" + n);
        if (p.first_name != "Nome" + n || p.id.get() != "op-1") failures.fetch_add(1);
      } catch (...) {
        failures.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows(), 1);
  const auto stored = get_sender_profile("op-1");
  ASSERT_TRUE(stored);
  const std::string n = stored->first_name.substr(4);
  EXPECT_EQ(stored->last_name, "Cognome" + n);
  EXPECT_EQ(stored->role_title, "Ruolo" + n);
}

}  // namespace
}  // namespace vokmar::persona
