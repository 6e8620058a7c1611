// The draft attachment rules: the order of the refusals, another draft's attachments, and
// uploads that race for the last places.
#include "vokmar/attachments/draft_uploads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "vokmar/attachments/store.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/config/paths.h"

namespace vokmar::attachments {
namespace {

namespace fs = std::filesystem;
using namespace campaigns::testing;

// Gives each test its own data root and database, with helpers that create drafts, fill them and
// turn refusals into comparable texts.
class DraftUploads : public ::testing::Test {
 protected:
  std::string new_draft() {
    const auto c = add_campaign();
    return add_draft(c, add_prospect(c));
  }
  // Goes through the real upload, so n must stay within the limit or the refusal escapes. The
  // content is "x" because an empty file would be refused.
  static void fill(const std::string& draft_id, int n) {
    for (int i = 0; i < n; ++i) upload_draft_attachment(draft_id, "f" + std::to_string(i) + ".pdf", "x", "");
  }
  // The 400 and 404 are labels added here to tell the two error types apart; the functions under
  // test throw plain errors without a status. Other exceptions escape.
  static std::string outcome(const std::function<void()>& f) {
    try {
      f();
    } catch (const AttachmentRefusedError& e) {
      return std::string("400 ") + e.what();
    } catch (const DraftMissingError& e) {
      return std::string("404 ") + e.what();
    }
    return "stored";
  }
  vokmar::testing::TempDataRoot root_{"draft-attachments"};
  vokmar::testing::TempDatabase db_;
};

// Shows which refusal wins when an upload breaks several rules at once.
TEST_F(DraftUploads, RefusalsComeInTheirOrder) {
  const auto roomy = new_draft();
  const auto full = new_draft();
  fill(full, 10);
  struct Case {
    const char* name;
    std::string draft;
    std::string filename;
    std::string content;
    std::string expected;
  };
  // Each refused row but the last also breaks the rules that come after its own: the unknown draft
  // is paired with a blocked name and no content, and so is the full one. A change in the order of
  // checks would therefore alter the text. The name ".sh" is accepted because a leading dot does
  // not start a suffix.
  const std::vector<Case> cases = {
      {"unknown_draft", "nope", "a.exe", "", "404 Draft non trovato"},
      {"full_before_name", full, "a.exe", "", "400 Massimo 10 allegati per bozza."},
      {"blocked_before_empty", roomy, "x.exe", "", "400 Tipo di file non consentito per gli allegati (eseguibili/script)."},
      {"empty", roomy, "x.pdf", "", "400 Il file è vuoto."},
      {"bare_dot_sh_has_no_suffix", roomy, ".sh", "x", "stored"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(outcome([&] { upload_draft_attachment(k.draft, k.filename, k.content, ""); }), k.expected) << k.name;
  // The full draft still holds 10, and the roomy one has gained just the ".sh" file, so no refused
  // upload left a row.
  EXPECT_EQ(count_for_draft(full), 10);
  EXPECT_EQ(count_for_draft(roomy), 1);
}

TEST_F(DraftUploads, DeclaredTypeOrGuessedFromTheName) {
  const auto d = new_draft();
  EXPECT_EQ(*upload_draft_attachment(d, "a.pdf", "x", "text/plain").mime_type, "text/plain");
  // The line break makes the declared type malformed, so the type is guessed from ".pdf" instead.
  EXPECT_EQ(*upload_draft_attachment(d, "a.pdf", "x", "text/html\r\nX: y").mime_type, "application/pdf");
  // An empty name becomes "allegato", which has no suffix to guess from, and an empty declared
  // type gives no help either.
  EXPECT_EQ(*upload_draft_attachment(d, "", "x", "").mime_type, "application/octet-stream");
  EXPECT_EQ(*upload_draft_attachment(d, "", "x", "").file_name, "allegato");
}

// The id is real in both failing calls, so it is the draft comparison that refuses them. The count
// afterwards proves that the attempt through the wrong draft deleted nothing.
TEST_F(DraftUploads, AnotherDraftsAttachmentIsNotFound) {
  const auto a = new_draft();
  const auto b = new_draft();
  const auto row = upload_draft_attachment(a, "a.pdf", "x", "");
  EXPECT_THROW(find_draft_attachment(b, row.id), AttachmentNotFoundError);
  EXPECT_THROW(remove_draft_attachment(b, row.id), AttachmentNotFoundError);
  EXPECT_EQ(count_for_draft(a), 1);
  remove_draft_attachment(a, row.id);
  EXPECT_EQ(count_for_draft(a), 0);
  // A second removal is an error rather than a silent success.
  EXPECT_THROW(remove_draft_attachment(a, row.id), AttachmentNotFoundError);
}

// Uploads that pass the first count side by side are counted again where their rows go in.
TEST_F(DraftUploads, RacingUploadsNeverExceedTheLimit) {
  const auto d = new_draft();
  fill(d, 7);
  // Atomic because the threads below increment them at the same time.
  std::atomic<int> stored = 0, refused = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // An exception that leaves a thread ends the whole process, so the expected refusal is
      // caught and counted here.
      try {
        upload_draft_attachment(d, "r" + std::to_string(i) + ".pdf", "x", "");
        ++stored;
      } catch (const AttachmentRefusedError&) {
        ++refused;
      }
    });
  // The counters and the database are read only after all uploads have finished.
  for (auto& t : threads) t.join();
  // With 7 places taken out of 10, exactly 3 of the 8 uploads fit and 5 are refused, whichever
  // threads win.
  EXPECT_EQ(stored.load(), 3);
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(count_for_draft(d), 10);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(paths::uploads_dir() / "attachments")) ++files;
  // Equal to the number of rows, so a refusal during the insert leaves no file behind.
  EXPECT_EQ(files, 10u);
}

}  // namespace
}  // namespace vokmar::attachments
