/*
 * Checks the conventions of record.h at run time: the shape and freshness of identifiers, the UTC
 * clock, the outward form of instants, and Required. It also checks that stored instants survive a
 * round trip and that the column reader agrees with the general parser. Identifiers depend on
 * per-thread state, a block of random bytes and a counter of live StoredRowDefaults, so separate
 * tests cover a fork and the counter's scope.
 */
#include "vokmar/models/record.h"

#include <gtest/gtest.h>

#include <set>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vokmar/core/column_instant.h"
#include "vokmar/models/columns.h"
#include "vokmar/models/table.h"

namespace vokmar::models {
namespace {

using namespace std::chrono;

TEST(NewUuid, IsCanonicalVersion4AndFresh) {
  std::set<std::string> seen;
  // Several blocks of random bytes: identifiers stay fresh across the refills.
  for (int i = 0; i < 1000; ++i) {
    // A block of 4096 bytes serves 256 identifiers of 16 bytes, so 1000 of them need at least
    // three refills.
    std::string id = new_uuid();
    SCOPED_TRACE(id);
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f'));
      }
    }
    // Position 14 is the high digit of byte 6, forced to 4. Position 19 is the high digit of byte
    // 8, whose top two bits are forced to 10, which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(Now, IsAwareUtcAndCurrent) {
  // now() reads this same clock, so the two readings around it bound the result without a
  // tolerance.
  auto before = core::now_utc();
  DateTime n = now();
  auto after = core::now_utc();
  ASSERT_TRUE(n.offset.has_value());
  EXPECT_EQ(*n.offset, minutes{0});
  EXPECT_GE(n.instant(), before);
  EXPECT_LE(n.instant(), after);
}

TEST(UtcOut, NaiveGetsUtcAwareIsKeptNoneStaysNone) {
  auto naive = *core::parse_stored_instant("2026-03-29 01:30:00.000000");
  EXPECT_EQ(core::isoformat(utc_out(naive)), "2026-03-29T01:30:00+00:00");
  DateTime rome = naive;
  // 01:30 at +02:00 is 23:30 UTC on the day before, so a conversion would show in the text checked
  // below.
  rome.offset = minutes{120};
  DateTime out = utc_out(rome);
  ASSERT_TRUE(out.offset.has_value());
  EXPECT_EQ(*out.offset, minutes{120});  // not converted
  EXPECT_EQ(json_value(rome).as_string(), "2026-03-29T01:30:00+02:00");
  EXPECT_FALSE(utc_out(std::optional<DateTime>{}).has_value());
  EXPECT_TRUE(json_value(std::optional<DateTime>{}).is_null());
}

TEST(Required, UnsetIsDetectedAndSetBehavesLikeTheValue) {
  Required<std::string> r;
  EXPECT_FALSE(r.has_value());
  EXPECT_THROW((void)r.get(), MissingColumnError);
  EXPECT_TRUE(json_value(r).is_null());
  r = "abc";
  EXPECT_TRUE(r == "abc");
  EXPECT_EQ(r->size(), 3u);
  // Binds through the conversion operator to the text held inside r, so s is valid only while r
  // keeps its value.
  const std::string& s = r;
  EXPECT_EQ(s, "abc");
  Required<std::string> copy = std::string("abc");
  EXPECT_TRUE(copy == r);
}

}  // namespace
}  // namespace vokmar::models

namespace vokmar::models {
namespace {

TEST(StoredInstantText, RoundTripsTheStoredForm) {
  using namespace std::chrono;
  // The last text lies half a second before the epoch, a negative count. Rounding it toward zero
  // instead of down would move it into 1970.
  const char* texts[] = {"1970-01-01 00:00:00.000000", "2026-12-31 23:59:59.999999", "2024-02-29 12:00:00.000001",
                         "0001-01-01 00:00:00.000000", "9999-12-31 23:59:59.999999", "1969-12-31 23:59:59.500000"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    core::Instant instant = core::parse_stored_instant(t)->instant();
    EXPECT_EQ(core::format_stored_instant(instant), t);
  }
}

}  // namespace
}  // namespace vokmar::models

namespace vokmar::models {
namespace {

// Stored instants read through a column: the fast reading of the form this system writes agrees
// with the general reading of an instant column on every text, valid or not.
class StoredInstantColumn : public ::testing::TestWithParam<const char*> {};

TEST_P(StoredInstantColumn, ReadsLikeTheGeneralParser) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // Selecting a bound parameter gives read_value a real result column without a table.
  // SQLITE_STATIC makes SQLite borrow the text, which is fine for string literals.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_text(st, 1, GetParam(), -1, SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  DateTime read{};
  bool ok = read_value(st, 0, read);
  auto expected = core::parse_column_instant(GetParam());
  EXPECT_EQ(ok, expected.has_value());
  if (ok && expected) {
    EXPECT_EQ(read, *expected);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// No text states its expected outcome; the general parser decides it. The leap days cover 2000,
// which has one, and 2100, which does not. Tests are named by index because the texts hold
// characters that test names do not allow.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredInstantColumn,
    ::testing::Values("2026-05-04 13:02:01.123456", "1970-01-01 00:00:00.000000", "1969-12-31 23:59:59.999999",
                      "0001-01-01 00:00:00.000000", "9999-12-31 23:59:59.999999", "2024-02-29 12:00:00.000001",
                      "2023-02-29 12:00:00.000000", "2100-02-29 00:00:00.000000", "2000-02-29 00:00:00.000000",
                      "2026-04-31 00:00:00.000000", "2026-13-01 00:00:00.000000", "2026-00-10 00:00:00.000000",
                      "2026-01-00 00:00:00.000000", "2026-01-01 24:00:00.000000", "2026-01-01 23:60:00.000000",
                      "2026-01-01 23:59:60.000000", "2026-01-01T10:00:00.000000", "2026-01-01 10:00:00",
                      "2026-01-01 10:00:00.5", "2026-01-01 10:00:00.1234567", "2026-01-01 10:00:00.12345a",
                      "2026-01-01 1a:00:00.000000", "2026/01/01 10:00:00.000000", "+026-01-01 10:00:00.000000",
                      "2026-01-01 10:00:00.000000Z", ""),
    [](const auto& info) { return "text" + std::to_string(info.index); });

// A forked child draws its own identifiers, not the ones its parent is about to hand out.
TEST(NewUuid, ForkedChildDoesNotRepeatTheParent) {
  (void)new_uuid();  // the parent holds random bytes for its next identifiers
  // The call above also registered the fork handler, which take_random does on first use.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    const std::string id = new_uuid();
    const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string child(36, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked. End of file can arrive only because the parent
  // closed its own write end first.
  while (got < child.size()) {
    const ssize_t n = ::read(fds[0], child.data() + got, child.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Must come before the comparison: an unfilled buffer of zero bytes would also differ from the
  // parent's identifier.
  ASSERT_EQ(got, child.size());
  EXPECT_NE(new_uuid(), child);
}

TEST(StoredRowDefaults, SkipsDrawnDefaultsOnlyWhileItLives) {
  {
    detail::StoredRowDefaults skip;
    EXPECT_EQ(new_uuid(), "");
    EXPECT_EQ(now(), DateTime{});
  }
  // Drawing works again only if the destructor lowered the thread's counter.
  EXPECT_EQ(new_uuid().size(), 36u);
  EXPECT_TRUE(now().aware());
}

}  // namespace
}  // namespace vokmar::models
