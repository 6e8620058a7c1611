// Sorted id sets: the order must be SQLite's own order of text, or walking an index alongside
// them would miss rows.
#include "vokmar/campaigns/sorted_ids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace vokmar::campaigns {
namespace {

TextList list_of(const std::vector<std::string>& texts) {
  TextList list;
  for (const auto& t : texts) list.add(t);
  return list;
}

// Texts that differ only past their first eight bytes, that are prefixes of one another, that
// carry bytes above 0x7F, upper and lower case, and ids as this system writes them.
const std::vector<std::string> TRICKY = {
    "0f8e2a3c-1b4d-4e6f-8a9b-c0d1e2f3a4b5",
    "0f8e2a3c-1b4d-4e6f-8a9b-c0d1e2f3a4b4",
    "0F8E2A3C-1B4D-4E6F-8A9B-C0D1E2F3A4B5",
    "abcdefgh",
    "abcdefghi",
    "abcdefg",
    "abc",
    "",
    "Caff\xC3\xA8",
    "Caffe",
    "\xC3\x80",
    "z",
    "~",
    "abcdefgh0",
};

TEST(SortedIds, OrdersTextsAsSqliteDoes) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE t (v VARCHAR NOT NULL)");
  SQLite::Statement insert(db, "INSERT INTO t (v) VALUES (?)");
  for (const auto& t : TRICKY) {
    insert.bind(1, t);
    insert.exec();
    insert.reset();
  }
  std::vector<std::string> expected;
  SQLite::Statement select(db, "SELECT v FROM t ORDER BY v");
  while (select.executeStep()) expected.push_back(select.getColumn(0).getString());

  const SortedIds ids(list_of(TRICKY));
  EXPECT_EQ(ids.texts(), expected);
}

// A list long enough for the sort by byte: the tricky texts repeated among thousands of ids that
// share their first eight bytes in runs, so that the order must come from the whole texts too.
TEST(SortedIds, LongListsComeOutInSqliteOrderWithTheirNumbers) {
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", (i * 7919) % 1024, (i * 104729) % 3001);
    texts.emplace_back(id);
    if (i % 250 == 0) texts.insert(texts.end(), TRICKY.begin(), TRICKY.end());
  }
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE t (v VARCHAR NOT NULL)");
  SQLite::Statement insert(db, "INSERT INTO t (v) VALUES (?)");
  for (const auto& t : texts) {
    insert.bind(1, t);
    insert.exec();
    insert.reset();
  }
  std::vector<std::string> expected;
  SQLite::Statement select(db, "SELECT DISTINCT v FROM t ORDER BY v");
  while (select.executeStep()) expected.push_back(select.getColumn(0).getString());

  std::vector<std::uint32_t> numbers;
  const SortedIds ids(list_of(texts), &numbers);
  EXPECT_EQ(ids.texts(), expected);
  ASSERT_EQ(numbers.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(ids.text(numbers[i]), texts[i]) << i;
}

TEST(SortedIds, NumbersEachTextOnceAndMapsTheListOntoThem) {
  struct Case {
    const char* name;
    std::vector<std::string> list;
    std::vector<std::string> texts;  // the distinct texts in order
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"already_in_order_with_repeats", {"a", "a", "b", "c", "c"}, {"a", "b", "c"}},
      {"any_order_with_repeats", {"c", "a", "c", "b", "a"}, {"a", "b", "c"}},
      {"long_common_prefix", {"abcdefgh2", "abcdefgh10", "abcdefgh1"}, {"abcdefgh1", "abcdefgh10", "abcdefgh2"}},
      {"tricky", TRICKY, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> numbers;
    const SortedIds ids(list_of(c.list), &numbers);
    if (!c.texts.empty()) {
      EXPECT_EQ(ids.texts(), c.texts) << c.name;
    }
    ASSERT_EQ(numbers.size(), c.list.size()) << c.name;
    for (std::size_t i = 0; i < c.list.size(); ++i) {
      EXPECT_EQ(ids.text(numbers[i]), c.list[i]) << c.name;
      EXPECT_EQ(ids.find(c.list[i]), numbers[i]) << c.name;
    }
    for (std::uint32_t n = 1; n < ids.size(); ++n) EXPECT_LT(ids.text(n - 1), ids.text(n)) << c.name;
  }
}

TEST(SortedIds, UnknownTextsAreNotFound) {
  const SortedIds ids(list_of({"b", "d", "abcdefgh1"}));
  for (const char* t : {"", "a", "c", "e", "B", "abcdefgh", "abcdefgh10"})
    EXPECT_EQ(ids.find(t), SortedIds::NONE) << t;
  EXPECT_EQ(SortedIds().find("a"), SortedIds::NONE);
}

// Rows in key order, keys repeated and interleaved with keys not in the set.
TEST(SortedWalk, MatchesEveryRowOfAnIdAndNoOther) {
  const SortedIds ids(list_of({"b", "d", "f"}));
  const std::vector<std::pair<std::string, std::uint32_t>> rows = {
      {"a", SortedIds::NONE}, {"b", 0}, {"b", 0}, {"c", SortedIds::NONE}, {"d", 1},
      {"e", SortedIds::NONE}, {"e", SortedIds::NONE}, {"f", 2}, {"f", 2}, {"g", SortedIds::NONE}};
  SortedWalk walk(ids);
  for (const auto& [key, number] : rows) EXPECT_EQ(walk.match(key), number) << key;
}

}  // namespace
}  // namespace vokmar::campaigns
