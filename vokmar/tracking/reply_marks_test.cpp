// The file of where each mailbox's last reply check ended: what it keeps, and what a damaged or
// missing file reads as.

#include "vokmar/tracking/reply_marks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vokmar::tracking {
namespace {

using core::mail::ReplyCheckMark;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ReplyMarks, RoundTripKeepsOnlyAccountIdsAndNumbers) {
  vokmar::testing::TempDir dir("reply-marks");
  const auto file = dir.path() / REPLY_MARKS_FILE;
  const ReplyMarks marks{{"acc-imap", ReplyCheckMark{4294967295, 12345, {}}},
                         {"acc-gmail", ReplyCheckMark{{}, 0, 1790000000123}},
                         {"acc-none", ReplyCheckMark{}}};
  write_reply_marks(file, marks);
  ReplyMarks expected = marks;
  expected.erase("acc-none");  // an empty mark is no mark
  EXPECT_EQ(read_reply_marks(file), expected);
  EXPECT_EQ(read_all(file),
            R"({"mailboxes": {"acc-gmail": {"newest_internal_ms": 1790000000123}, )"
            R"("acc-imap": {"uid_validity": 4294967295, "last_uid": 12345}}})");
  // Replaced whole: no temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(ReplyMarks, MissingCorruptOrTruncatedFilesReadAsNoMark) {
  vokmar::testing::TempDir dir("reply-marks");
  const auto file = dir.path() / REPLY_MARKS_FILE;
  write_reply_marks(file, {{"acc-1", ReplyCheckMark{7, 41, {}}}, {"acc-2", ReplyCheckMark{{}, 0, 5}}});
  const std::string whole = read_all(file);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    ReplyMarks want;
    bool warned;
  };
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
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
    vokmar::testing::LogCapture log;
    EXPECT_EQ(read_reply_marks(file), c.want) << c.name;
    if (c.warned) {
      ASSERT_EQ(log.names(), std::vector<std::string>{"reply_poller.marks_unreadable"}) << c.name;
      EXPECT_EQ(log.events()[0].level, "warning");
    } else {
      EXPECT_TRUE(log.events().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace vokmar::tracking
