// The paged book over a page larger than SQLite's limit of bound values per statement, and the
// search's bound on the rows it reads.

#include "vokmar/prospects/book.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::prospects {
namespace {

namespace json = boost::json;

TEST(RubricaPage, APageBeyondTheBoundValueLimitIsReadInChunks) {
  testing::TempDatabase database;
  constexpr int N = 33000;  // above SQLite's default limit of 32,766 bound values
  db::session_scope([](db::Session& s) {
    s.insert(models::Campaign{.id = "c", .name = "Fiera", .event_reference = "", .signature_block = "",
                              .opt_out_text = "", .sender_account_id = "box", .created_by_user_id = "op"});
    for (int i = 0; i < N; ++i) {
      const std::string id = "p" + std::to_string(i);
      s.insert(models::Prospect{.id = id, .campaign_id = "c", .full_name = id, .email = id + "@x.example",
                                .category = "cat"});
      s.insert(models::CampaignProspect{.campaign_id = "c", .prospect_id = id, .status = "new"});
      if (i % 2 == 0) s.insert(models::Research{.prospect_id = id, .company_summary = "s"});
    }
  });
  for (const auto& scope : {std::optional<std::string>(), std::optional<std::string>("op")}) {
    const json::object page = rubrica_page(std::nullopt, std::nullopt, 1, 100000, scope);
    const auto& items = page.at("items").as_array();
    ASSERT_EQ(items.size(), static_cast<std::size_t>(N));
    EXPECT_EQ(page.at("total"), N);
    std::size_t tagged = 0, researched = 0;
    for (const auto& item : items) {
      tagged += item.at("campaigns").as_array().size();
      researched += item.at("has_research").as_bool() ? 1 : 0;
    }
    EXPECT_EQ(tagged, static_cast<std::size_t>(N));
    EXPECT_EQ(researched, static_cast<std::size_t>(N / 2 + N % 2));
  }
  // Another operator's scope: every contact, no tag.
  const json::object other = rubrica_page(std::nullopt, std::nullopt, 1, 100000, std::string("op-x"));
  std::size_t tagged = 0;
  for (const auto& item : other.at("items").as_array()) tagged += item.at("campaigns").as_array().size();
  EXPECT_EQ(tagged, 0u);
  // The flat list of the campaign's participants goes through the same chunked read.
  EXPECT_EQ(list_prospects(std::string("c"), std::nullopt).size(), static_cast<std::size_t>(N));
}

}  // namespace
}  // namespace vokmar::prospects
