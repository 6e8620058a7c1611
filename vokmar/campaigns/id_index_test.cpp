// Numbering of the distinct texts of a large read: the ids this system writes and any other text.
#include "vokmar/campaigns/id_index.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vokmar::campaigns {
namespace {

constexpr const char* UUID = "0f8e2a3c-1b4d-4e6f-8a9b-c0d1e2f3a4b5";

TEST(IdIndex, NumbersTextsInFirstOccurrenceOrderAndFindsThemAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> added;
    std::vector<std::string> texts;  // the distinct texts, in number order
  };
  const std::vector<Case> cases = {
      {"uuids", {UUID, "11111111-2222-4333-8444-555555555555", UUID}, {UUID, "11111111-2222-4333-8444-555555555555"}},
      // Upper case, a missing dash or a non-hex digit are other texts than the id they resemble.
      {"upper_case_is_another_text", {UUID, "0F8E2A3C-1B4D-4E6F-8A9B-C0D1E2F3A4B5"}, {UUID, "0F8E2A3C-1B4D-4E6F-8A9B-C0D1E2F3A4B5"}},
      {"near_uuids", {"0f8e2a3c-1b4d-4e6f-8a9b-c0d1e2f3a4bg", "0f8e2a3c11b4d-4e6f-8a9b-c0d1e2f3a4b5", UUID},
       {"0f8e2a3c-1b4d-4e6f-8a9b-c0d1e2f3a4bg", "0f8e2a3c11b4d-4e6f-8a9b-c0d1e2f3a4b5", UUID}},
      {"mixed_with_plain_texts", {"Hotel", UUID, "", "Hotel", "hotel", ""}, {"Hotel", UUID, "", "hotel"}},
      {"accented_and_long", {"Caff\xC3\xA8", std::string(300, 'x'), "Caff\xC3\xA8"}, {"Caff\xC3\xA8", std::string(300, 'x')}},
  };
  for (const auto& c : cases) {
    IdIndex index;
    for (const auto& t : c.added) index.add(t);
    EXPECT_EQ(index.texts(), c.texts) << c.name;
    for (std::uint32_t n = 0; n < c.texts.size(); ++n) {
      EXPECT_EQ(index.find(c.texts[n]), n) << c.name << " " << c.texts[n];
      EXPECT_EQ(index.add(c.texts[n]), n) << c.name;
    }
    EXPECT_EQ(index.size(), c.texts.size()) << c.name;
  }
}

TEST(IdIndex, UnknownTextsAreNotFound) {
  IdIndex index;
  EXPECT_EQ(index.find(UUID), IdIndex::NONE);
  EXPECT_EQ(index.find(""), IdIndex::NONE);
  index.add(UUID);
  index.add("Bar");
  for (const char* t : {"", "bar", "Ba", "0f8e2a3c-1b4d-4e6f-8a9b-c0d1e2f3a4b6", "0F8E2A3C-1B4D-4E6F-8A9B-C0D1E2F3A4B5"})
    EXPECT_FALSE(index.contains(t)) << t;
}

// Tens of thousands of ids of both kinds, through many growths of the tables.
TEST(IdIndex, KeepsEveryNumberThroughGrowth) {
  IdIndex index;
  std::vector<std::string> texts;
  for (int i = 0; i < 40000; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i * 2654435761u, i);
    texts.emplace_back(i % 3 == 0 ? "contatto" + std::to_string(i) : std::string(id));
  }
  for (std::uint32_t n = 0; n < texts.size(); ++n) ASSERT_EQ(index.add(texts[n]), n);
  for (std::uint32_t n = 0; n < texts.size(); ++n) {
    ASSERT_EQ(index.find(texts[n]), n) << texts[n];
    ASSERT_EQ(index.text(n), texts[n]);
  }
  EXPECT_EQ(index.find("contatto40000"), IdIndex::NONE);
}

}  // namespace
}  // namespace vokmar::campaigns
