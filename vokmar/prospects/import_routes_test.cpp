// The preview of an uploaded table: sample rows with missing cells, row count, and the categories
// found in the column suggested as `category`.

#include "vokmar/prospects/import_routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace vokmar::prospects {
namespace {

using core::ingestion::SheetTable;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

TEST(DetectedCategories, TrimmedDistinctInOrderOverAllRows) {
  Rows rows;
  // The first two differ just in outer blanks and count once, the third differs in case and stays,
  // and the last two are blank and drop out.
  for (const char* c : {" Servizi", "Servizi ", "servizi", "", "   "}) rows.push_back({"x", std::string(c)});
  // A missing cell must be skipped like a blank one.
  rows.push_back({"x", std::nullopt});
  for (int i = 0; i < 20; ++i) rows.push_back({"x", std::string("Edilizia")});
  rows.push_back({"x", std::string("Commercio")});  // beyond the first 10 rows
  SheetTable table({"Nome", "Settore"}, rows);
  EXPECT_EQ(detected_categories(table, {{"Nome", "full_name"}, {"Settore", "category"}}),
            (std::vector<std::string>{"Servizi", "servizi", "Edilizia", "Commercio"}));
  // With no column mapped to `category` there is nothing to collect.
  EXPECT_TRUE(detected_categories(table, {{"Nome", "full_name"}}).empty());
  // the first column mapped to `category` decides
  EXPECT_EQ(detected_categories(table, {{"Nome", "category"}, {"Settore", "category"}}),
            std::vector<std::string>{"x"});
}

TEST(PreviewJson, SampleRowsHoldOneTextPerHeader) {
  Rows rows;
  // Row 1 has no address, to show that a missing cell still takes its place in the sample as an
  // empty text.
  for (int i = 0; i < 25; ++i)
    rows.push_back({"Persona " + std::to_string(i), i == 1 ? std::nullopt : std::optional<std::string>("p@x.it")});
  auto preview = preview_json("tok", SheetTable({"Nome", "Email"}, rows));
  EXPECT_EQ(preview.at("upload_token"), "tok");
  // All 25 rows are counted although the sample holds 10.
  EXPECT_EQ(preview.at("total_rows"), 25);
  const auto& sample = preview.at("sample_rows").as_array();
  ASSERT_EQ(sample.size(), 10u);
  EXPECT_EQ(sample[1], (boost::json::array{"Persona 1", ""}));
  EXPECT_EQ(preview.at("headers"), (boost::json::array{"Nome", "Email"}));

  // With fewer rows than the sample allows, all 3 are shown and nothing is read past the end.
  auto small = preview_json("tok", SheetTable({"Nome"}, Rows{{"a"}, {"b"}, {"c"}}));
  EXPECT_EQ(small.at("sample_rows").as_array().size(), 3u);
  EXPECT_EQ(small.at("total_rows"), 3);
}

}  // namespace
}  // namespace vokmar::prospects
