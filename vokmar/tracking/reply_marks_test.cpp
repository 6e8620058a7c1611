// The file of where each mailbox's last reply check ended: what it keeps, and what a damaged or
// missing file reads as.

#include "vokmar/tracking/reply_marks.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>
#include <sstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vokmar::tracking {
namespace {

using core::mail::ReplyCheckMark;

// Binary mode keeps line endings untranslated, so the exact comparisons below see the bytes on
// disk.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ReplyMarks, RoundTripKeepsOnlyAccountIdsAndNumbers) {
  vokmar::testing::TempDir dir("reply-marks");
  const auto file = dir.path() / REPLY_MARKS_FILE;
  // 4294967295 is the largest unsigned 32-bit value and would not survive a trip through a signed
  // 32-bit integer. The three positional values are uid_validity, last_uid and newest_internal_ms.
  const ReplyMarks marks{{"acc-imap", ReplyCheckMark{4294967295, 12345, {}}},
                         {"acc-gmail", ReplyCheckMark{{}, 0, 1790000000123}},
                         {"acc-none", ReplyCheckMark{}}};
  write_reply_marks(file, marks);
  ReplyMarks expected = marks;
  expected.erase("acc-none");  // an empty mark is no mark
  EXPECT_EQ(read_reply_marks(file), expected);
  // The text is compared to the byte, spaces included. Accounts follow the sorted order of the
  // map, so acc-gmail comes before acc-imap, and its last_uid of 0 is absent because it has no
  // uid_validity.
  EXPECT_EQ(read_all(file),
            R"({"mailboxes": {"acc-gmail": {"newest_internal_ms": 1790000000123}, )"
            R"("acc-imap": {"uid_validity": 4294967295, "last_uid": 12345}}})");
  // Replaced whole: no temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(ReplyMarks, TheMailboxDigestHistoryAndRetryListRoundTrip) {
  vokmar::testing::TempDir dir("reply-marks");
  const auto file = dir.path() / REPLY_MARKS_FILE;
  ReplyCheckMark imap{7, 1234, {}};
  imap.mailbox = std::string(64, 'a');
  // The second retry has 0 failures: zero is a valid count, and only a UID of 0 is refused.
  imap.retries = {{.uid = 1200, .failures = 1, .first_failed_ms = 1700000000000},
                  {.uid = 1201, .failures = 0, .first_failed_ms = 1700000000001}};
  ReplyCheckMark gmail;
  gmail.history_id = "98765";
  gmail.mailbox = std::string(64, 'b');
  // This id uses each class of character that is_id_char accepts: digits, lower and upper case
  // letters, '-' and '_'.
  gmail.retries = {{.id = "18c2f-A_z", .failures = 2, .first_failed_ms = 5}};
  write_reply_marks(file, {{"i", imap}, {"g", gmail}});
  EXPECT_EQ(read_reply_marks(file), (ReplyMarks{{"i", imap}, {"g", gmail}}));
  EXPECT_EQ(read_all(file).find("@"), std::string::npos);

  // One mailbox's mark stored leaves the others' as they are in the file.
  ReplyCheckMark later = imap;
  // A stored mark replaces the old one whole. If the two were merged, the retries cleared here
  // would come back from the file.
  later.last_uid = 2000;
  later.retries.clear();
  store_reply_mark(file, "i", later);
  EXPECT_EQ(read_reply_marks(file), (ReplyMarks{{"i", later}, {"g", gmail}}));
  store_reply_mark(file, "i", std::nullopt);
  EXPECT_EQ(read_reply_marks(file), (ReplyMarks{{"g", gmail}}));
}

// The writer is killed at any point of a write: the file read back is always whole, the old
// marks or the new.
TEST(ReplyMarks, AWriterKilledAnywhereLeavesTheOldFileOrTheNew) {
  vokmar::testing::TempDir dir("reply-marks");
  const auto file = dir.path() / REPLY_MARKS_FILE;
  // The two versions differ in uid_validity, digest and failure counts for every account, so a
  // file mixed from both would equal neither. With 40 accounts of 100 retries each, a write
  // carries 4000 retry items, which gives a kill more chance to land in the middle of it. The list
  // length must stay within REPLY_RETRY_MAX, or the reader would drop the marks.
  ReplyMarks versions[2];
  for (int v = 0; v < 2; ++v)
    for (int a = 0; a < 40; ++a) {
      ReplyCheckMark m{v + 1, 1000 * (a + 1), {}};
      m.mailbox = std::string(64, v ? 'c' : 'd');
      for (int r = 0; r < 100; ++r) m.retries.push_back({.uid = r + 1, .failures = v, .first_failed_ms = 1700000000000 + r});
      versions[v]["account-" + std::to_string(a)] = m;
    }
  // A complete file exists before the first kill, so a missing file is never an acceptable result
  // in the loop.
  write_reply_marks(file, versions[0]);
  // The fixed seed repeats the same delays on each run, though where in a write the kill lands
  // still depends on scheduling.
  std::mt19937 random(12345);
  int kills = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no exit, which keeps the child from running on into the rest of the test. It
      // alternates the versions, starting with versions[0].
      for (unsigned i = 0;; ++i) write_reply_marks(file, versions[i % 2]);
    }
    // The delay lies between 500 and 20499 microseconds, so kills are spread over different points
    // of the writing. SIGKILL cannot be caught, so the child gets no chance to tidy up.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    ::kill(child, SIGKILL);
    // Waiting until the child is gone means nothing is writing while the file is read. Only a
    // child ended by a signal is counted, so the total of 40 at the end shows that no writer
    // stopped by itself.
    int status = 0;
    ::waitpid(child, &status, 0);
    kills += WIFSIGNALED(status) ? 1 : 0;
    vokmar::testing::LogCapture log;
    const ReplyMarks read = read_reply_marks(file);
    EXPECT_TRUE(read == versions[0] || read == versions[1]) << "round " << round << ": " << read.size() << " marks";
    // A corrupt or unreadable file would log a warning, so silence confirms that the record itself
    // was whole.
    EXPECT_TRUE(log.events().empty()) << "round " << round;
  }
  EXPECT_EQ(kills, 40);
}

TEST(ReplyMarks, MissingCorruptOrTruncatedFilesReadAsNoMark) {
  vokmar::testing::TempDir dir("reply-marks");
  const auto file = dir.path() / REPLY_MARKS_FILE;
  write_reply_marks(file, {{"acc-1", ReplyCheckMark{7, 41, {}}}, {"acc-2", ReplyCheckMark{{}, 0, 5}}});
  const std::string whole = read_all(file);
  // `warned` separates two kinds of damage: a file that is bad as a whole logs one warning, while
  // bad entries in a readable file are skipped silently.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    ReplyMarks want;
    bool warned;
  };
  // In the first list of entries only "f" is well formed, and it must survive its bad neighbours.
  // In the second, each entry breaks one part of the format: a UID of 0, a UID together with an
  // id, a '/' in an id, missing failures, a bad digest, a letter in the history id, and retries
  // that are not an array.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {}, false},
      {"empty", "", {}, true},
      {"truncated", whole.substr(0, whole.size() / 2), {}, true},
      {"not JSON", "\x00\x01garbage", {}, true},
      {"not UTF-8", "{\"mailboxes\": {\"\xff\": {}}}", {}, true},
      {"no object", "[1, 2]", {}, true},
      {"mailboxes of another kind", R"({"mailboxes": []})", {}, true},
      {"entries of the wrong shape are skipped",
       R"({"mailboxes": {"a": {"uid_validity": "7", "last_uid": 1}, "b": {"uid_validity": 7}, "c": 3,)"
       R"( "d": {"last_uid": -1, "uid_validity": 2}, "e": {"newest_internal_ms": 1.5}, "f": {"uid_validity": 2, "last_uid": 9}}})",
       {{"f", ReplyCheckMark{2, 9, {}}}}, false},
      {"retry lists and digests of the wrong shape are skipped",
       R"({"mailboxes": {"a": {"uid_validity": 2, "last_uid": 9, "retries": [{"uid": 0, "failures": 1, "first_failed_ms": 1}]},)"
       R"( "b": {"uid_validity": 2, "last_uid": 9, "retries": [{"uid": 3, "id": "x", "failures": 1, "first_failed_ms": 1}]},)"
       R"( "c": {"uid_validity": 2, "last_uid": 9, "retries": [{"id": "a/b", "failures": 1, "first_failed_ms": 1}]},)"
       R"( "d": {"uid_validity": 2, "last_uid": 9, "retries": [{"uid": 3, "first_failed_ms": 1}]},)"
       R"( "e": {"uid_validity": 2, "last_uid": 9, "mailbox": "ABC"}, "f": {"history_id": "12x"},)"
       R"( "g": {"uid_validity": 2, "last_uid": 9, "retries": {}}}})",
       {}, false},
  };
  for (const Case& c : cases) {
    // The previous case's file has to go first, or "missing" would not be tested; removing a file
    // that does not exist is no error.
    std::filesystem::remove(file);
    // The temporary stream is closed at the end of this statement, so the content is flushed
    // before the read.
    if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
    vokmar::testing::LogCapture log;
    EXPECT_EQ(read_reply_marks(file), c.want) << c.name;
    if (c.warned) {
      // ASSERT stops the test here when no event was logged, as the next line indexes the first
      // one.
      ASSERT_EQ(log.names(), std::vector<std::string>{"reply_poller.marks_unreadable"}) << c.name;
      EXPECT_EQ(log.events()[0].level, "warning");
    } else {
      EXPECT_TRUE(log.events().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace vokmar::tracking
