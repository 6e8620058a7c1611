// The campaign attachment rules: the order of the refusals, the limits, and uploads that race.
#include "vokmar/campaigns/attachments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/json.hpp>

#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/config/paths.h"

namespace vokmar::campaigns {
namespace {

namespace fs = std::filesystem;
using namespace campaigns::testing;

// root_ is built before db_ and torn down after it, so the upload directory outlives the database.
// Each test gets a fresh pair.
class CampaignAttachments : public ::testing::Test {
 protected:
  void fill(const std::string& campaign_id, int n) {
    for (int i = 0; i < n; ++i) upload_campaign_attachment(campaign_id, "f" + std::to_string(i) + ".pdf", "x", std::nullopt);
  }
  // Folds the outcome into one comparable string. An exception of another type passes through and
  // fails the test; "stored" means nothing was thrown.
  static std::string refusal(const std::function<void()>& f) {
    try {
      f();
    } catch (const AttachmentRefusedError& e) {
      return std::string("400 ") + e.what();
    } catch (const CampaignNotFoundError& e) {
      return std::string("404 ") + e.what();
    }
    return "stored";
  }
  vokmar::testing::TempDataRoot root_{"campaign-attachments"};
  vokmar::testing::TempDatabase db_;
};

// Several cases break more than one rule at once, so the message received shows which check comes
// first. A blocked name with empty content sent to the full campaign must still get the limit
// message.
TEST_F(CampaignAttachments, RefusalsComeInTheirOrder) {
  const auto roomy = add_campaign();
  const auto full = add_campaign();
  fill(full, 10);
  const std::string limit = std::string(MAX_ATTACHMENTS_PER_CAMPAIGN_LIMIT_TEXT);
  struct Case {
    const char* name;
    std::string campaign;
    std::optional<std::string> filename;
    std::string content;
    std::string expected;
  };
  // Parentheses pick the count-and-character constructor, where braces would ask for a list of
  // characters. The limit is inclusive: this length is stored and one more byte is refused.
  const std::string max(static_cast<std::size_t>(attachments::MAX_ATTACHMENT_BYTES), 'x');
  const std::vector<Case> cases = {
      {"unknown_campaign", "nope", "a.exe", "", "404 Campagna non trovata"},
      {"full_before_name", full, "a.exe", "", "400 " + limit},
      {"blocked_before_empty", roomy, "a.EXE", "", "400 Tipo di file non consentito per gli allegati (eseguibili/script)."},
      {"empty", roomy, "a.pdf", "", "400 Il file è vuoto."},
      {"one_byte_too_many", roomy, "a.pdf", max + "x", "400 File troppo grande (massimo 10 MB)."},
      {"exactly_the_limit", roomy, "a.pdf", max, "stored"},
      {"no_name", roomy, std::nullopt, "x", "stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal([&] { upload_campaign_attachment(c.campaign, c.filename, c.content, std::nullopt); }), c.expected);
  }
  // Two cases above stored a file in roomy, so two rows are listed, and the nameless upload, made
  // last, comes second under its default name.
  const auto listed = list_campaign_attachments(roomy);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].at("file_name"), "allegato");
  EXPECT_EQ(attachments::count_for_campaign(full), 10);
}

// Comparing the serialised text pins the order of the keys and rules out an extra one such as the
// stored path. The directory part of the name is dropped, its capitals are kept.
TEST_F(CampaignAttachments, SerialisedRowHidesThePath) {
  const auto c = add_campaign();
  const auto row = upload_campaign_attachment(c, "dir/Listino.PDF", "x", std::nullopt);
  const auto json = attachment_json(row);
  EXPECT_EQ(boost::json::serialize(json),
            R"({"id":")" + row.id + R"(","campaign_id":")" + c + R"(","file_name":"Listino.PDF","mime_type":"application/pdf","size_bytes":1,"url":"/api/campaigns/)" +
                c + "/attachments/" + row.id + R"(/raw","created_at":")" + core::isoformat(row.created_at) + R"("})");
}

TEST_F(CampaignAttachments, AnotherCampaignsAttachmentIsNotFound) {
  const auto a = add_campaign();
  const auto b = add_campaign();
  const auto row = upload_campaign_attachment(a, "a.pdf", "x", std::nullopt);
  EXPECT_THROW(find_campaign_attachment(b, row.id), AttachmentNotFoundError);
  EXPECT_THROW(remove_campaign_attachment(b, row.id), AttachmentNotFoundError);
  // The removal refused through the wrong campaign must have deleted nothing.
  EXPECT_EQ(attachments::count_for_campaign(a), 1);
  remove_campaign_attachment(a, row.id);
  EXPECT_EQ(attachments::count_for_campaign(a), 0);
}

// Uploads that pass the first count side by side are counted again where their rows go in.
TEST_F(CampaignAttachments, RacingUploadsNeverExceedTheLimit) {
  // With 7 stored and a limit of 10, three of the eight threads may get in and five must be
  // refused, whatever their order.
  const auto c = add_campaign();
  fill(c, 7);
  std::atomic<int> stored = 0, refused = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      try {
        upload_campaign_attachment(c, "r" + std::to_string(i) + ".pdf", "x", std::nullopt);
        ++stored;
      } catch (const AttachmentRefusedError&) {
        ++refused;
      }
    });
  // The counters and the directory are final only once every thread has been joined.
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 3);
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(attachments::count_for_campaign(c), 10);
  // A refused upload must leave no file behind: 7 + 3 files, one per row.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(paths::uploads_dir() / "attachments")) ++files;
  EXPECT_EQ(files, 10u);
}

}  // namespace
}  // namespace vokmar::campaigns
