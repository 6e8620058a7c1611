// The attachment store: files under uploads/attachments named by row id, rows, deletion and
// loading for sending, for the draft and the campaign families.
#include "vokmar/attachments/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "vokmar/config/paths.h"

namespace vokmar::attachments {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so comparing with non-empty content also proves that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture object for each test, so tests share neither files nor rows
// through it. Members are built in the order declared and destroyed in reverse: root_ exists
// before db_ and outlives it.
class AttachmentStore : public ::testing::Test {
 protected:
  vokmar::testing::TempDataRoot root_{"attachments"};
  vokmar::testing::TempDatabase db_;
};

// Rows give the client's name and declared type, then the expected stored name, path suffix and
// media type. The suffix is lowered only in the path: "Offerta.PDF" keeps its capitals in the row.
TEST_F(AttachmentStore, StoresUnderTheIdWithTheLowerCasedSuffix) {
  struct Case {
    std::string name;
    std::optional<std::string> declared;
    std::string file_name, suffix, mime;
  };
  const Case cases[] = {
      {"Offerta.PDF", std::nullopt, "Offerta.PDF", ".pdf", "application/pdf"},
      {"../../x/report.pdf", std::nullopt, "report.pdf", ".pdf", "application/pdf"},
      {"", std::nullopt, "allegato", "", "application/octet-stream"},
      {"/", "text/plain", "allegato", "", "text/plain"},
      {"data.csv", "text/plain", "data.csv", ".csv", "text/plain"},
      {"data.csv", "", "data.csv", ".csv", "text/csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The explicit length 7 keeps the zero byte and the "!" after it; from the bare literal the
    // view would end after 5 bytes. This shows that neither the size nor the file stops at a zero
    // byte.
    const auto row = store_campaign_attachment("camp-1", std::string_view("bytes\0!", 7), c.name, c.declared);
    EXPECT_EQ(*row.file_name, c.file_name);
    EXPECT_EQ(*row.file_path, "attachments/" + row.id + c.suffix);
    EXPECT_EQ(*row.mime_type, c.mime);
    EXPECT_EQ(row.size_bytes, 7);
    EXPECT_EQ(read_file(paths::uploads_dir() / *row.file_path), std::string("bytes\0!", 7));
    EXPECT_EQ(get_campaign_attachment(row.id)->file_path, row.file_path);
  }
  // All six cases were stored for the same campaign.
  EXPECT_EQ(count_for_campaign("camp-1"), 6);
  EXPECT_EQ(count_for_campaign("camp-2"), 0);
}

// The check runs when the file is already on disk, so this exercises the cleanup in store_row. The
// directory stays behind, and is_empty relies on that, as it throws for a path that does not
// exist.
TEST_F(AttachmentStore, RefusedInsertLeavesNoFile) {
  EXPECT_THROW(store_campaign_attachment("camp-1", "x", "a.pdf", std::nullopt,
                                         [](db::Session&) { throw core::ValueError("refused"); }),
               core::ValueError);
  EXPECT_EQ(count_for_campaign("camp-1"), 0);
  EXPECT_TRUE(fs::is_empty(paths::uploads_dir() / "attachments"));
}

TEST_F(AttachmentStore, DeleteRemovesRowThenFile) {
  vokmar::testing::LogCapture logs;
  EXPECT_FALSE(delete_campaign_attachment("missing"));
  const auto kept = store_campaign_attachment("camp-1", "a", "a.pdf", std::nullopt);
  const auto gone = store_campaign_attachment("camp-1", "b", "b.pdf", std::nullopt);
  // Taking the file away first shows that a row whose file is gone can still be deleted with the
  // result true.
  fs::remove(paths::uploads_dir() / *gone.file_path);
  EXPECT_TRUE(delete_campaign_attachment(gone.id));
  EXPECT_TRUE(delete_campaign_attachment(kept.id));
  EXPECT_FALSE(fs::exists(paths::uploads_dir() / *kept.file_path));
  EXPECT_EQ(count_for_campaign("camp-1"), 0);
  int deleted = 0;
  for (const auto& e : logs.events()) deleted += e.name() == "attachments.campaign_deleted";
  // Three deletions were tried, but the unknown id logs nothing.
  EXPECT_EQ(deleted, 2);
}

// Each file's content equals its name, so the loaded bytes tell which row they came from. The
// names are not in alphabetical order, so a listing sorted by name would fail here.
TEST_F(AttachmentStore, ListsOldestFirstAndLoadsTheFilesStillThere) {
  vokmar::testing::LogCapture logs;
  std::vector<std::string> ids;
  for (const char* name : {"uno.txt", "due.txt", "tre.txt"})
    ids.push_back(store_campaign_attachment("camp-1", name, name, std::nullopt).id);
  std::vector<std::string> listed;
  for (const auto& row : list_for_campaign("camp-1")) listed.push_back(row.id);
  EXPECT_EQ(listed, ids);
  const auto second = get_campaign_attachment(ids[1]);
  fs::remove(paths::uploads_dir() / *second->file_path);
  fs::create_directory(paths::uploads_dir() / *second->file_path);  // a directory is no file either
  const auto loaded = load_campaign_as_sender_attachments("camp-1");
  // ASSERT ends the test on a wrong size, so the indexing below cannot run past the end.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].filename, "uno.txt");
  EXPECT_EQ(loaded[0].content, "uno.txt");
  EXPECT_EQ(loaded[0].mime_type, "text/plain");
  EXPECT_EQ(loaded[1].filename, "tre.txt");
  int missing = 0;
  for (const auto& e : logs.events()) missing += e.name() == "attachments.campaign_file_missing";
  EXPECT_EQ(missing, 1);
}

// Both rows use the owner id "draft-1" on purpose: only the family keeps them apart. Looking up or
// deleting with an id of the other family must find nothing and leave the row in place, which the
// later successful deletion and the final campaign count of 1 confirm.
TEST_F(AttachmentStore, DraftAndCampaignFamiliesNeverSeeEachOthersRows) {
  const auto draft_row = store_attachment("draft-1", "d", "a.pdf", std::nullopt);
  const auto campaign_row = store_campaign_attachment("draft-1", "c", "b.pdf", std::nullopt);
  EXPECT_EQ(count_for_draft("draft-1"), 1);
  EXPECT_EQ(list_for_draft("draft-1").at(0).id, draft_row.id);
  EXPECT_FALSE(get_attachment(campaign_row.id));
  EXPECT_FALSE(delete_attachment(campaign_row.id));
  EXPECT_FALSE(delete_campaign_attachment(draft_row.id));
  const auto loaded = load_as_sender_attachments("draft-1");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].content, "d");
  EXPECT_TRUE(delete_attachment(draft_row.id));
  EXPECT_FALSE(fs::exists(paths::uploads_dir() / *draft_row.file_path));
  EXPECT_EQ(count_for_draft("draft-1"), 0);
  EXPECT_EQ(count_for_campaign("draft-1"), 1);
}

}  // namespace
}  // namespace vokmar::attachments
