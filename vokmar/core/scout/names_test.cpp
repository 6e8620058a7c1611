#include "vokmar/core/scout/names.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <iterator>
#include <string>
#include <vector>

#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {
namespace {

using Set = std::unordered_set<std::string>;

std::vector<std::string> common(const Set& a, const Set& b) {
  std::vector<std::string> out;
  for (const auto& w : a)
    if (b.contains(w)) out.push_back(w);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ScoutNames, ListSizes) {
  EXPECT_EQ(GIVEN_NAMES.size(), 596u);
  EXPECT_EQ(ROLE_LOCALPART_TOKENS.size(), 803u);
  EXPECT_EQ(COMPANY_SUFFIX_TOKENS.size(), 25u);
  EXPECT_EQ(TITLE_TOKENS.size(), 11u);
  EXPECT_EQ(SURNAME_PARTICLES.size(), 46u);
  EXPECT_EQ(PLACE_TOKENS.size(), 63u);
  EXPECT_EQ(AMBIGUOUS_GIVEN_SURNAMES.size(), 35u);
  EXPECT_EQ(TRADE_TOKENS.size(), 13u);
}

// Entries are folded lower-case ASCII letters (one role word holds a digit), so folding gives the
// entry back and membership is exact.
TEST(ScoutNames, EntriesAreFolded) {
  for (const Set* set : {&GIVEN_NAMES, &ROLE_LOCALPART_TOKENS, &COMPANY_SUFFIX_TOKENS, &TITLE_TOKENS,
                         &SURNAME_PARTICLES, &PLACE_TOKENS, &AMBIGUOUS_GIVEN_SURNAMES, &TRADE_TOKENS}) {
    for (const std::string& entry : *set) {
      SCOPED_TRACE(entry);
      ASSERT_FALSE(entry.empty());
      EXPECT_EQ(text::fold_token(entry), entry);
      for (char c : entry) {
        const bool letter = c >= 'a' && c <= 'z';
        EXPECT_TRUE(letter || (entry == "stampa3d" && c == '3'));
      }
    }
  }
}

// The lists overlap in these places and nowhere else.
TEST(ScoutNames, OverlapsAreTheIntendedOnes) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<const Set*, std::string>> sets = {
      {&GIVEN_NAMES, "given"},       {&ROLE_LOCALPART_TOKENS, "role"}, {&COMPANY_SUFFIX_TOKENS, "suffix"},
      {&TITLE_TOKENS, "title"},      {&SURNAME_PARTICLES, "particle"}, {&PLACE_TOKENS, "place"},
      {&AMBIGUOUS_GIVEN_SURNAMES, "ambiguous"}, {&TRADE_TOKENS, "trade"}};
  std::map<std::pair<std::string, std::string>, V> expected = {
      {{"given", "particle"}, {"ben", "santo"}},
      {{"role", "suffix"}, {"spa"}},
      {{"role", "place"}, {"cafe"}},
      {{"role", "title"}, {"arch", "avv", "dott", "dr", "geom", "ing", "prof", "rag", "sig"}},
      {{"particle", "ambiguous"}, {"santo"}},
  };
  V given_ambiguous;
  for (const auto& w : AMBIGUOUS_GIVEN_SURNAMES)
    if (w != "amato") given_ambiguous.push_back(w);
  std::sort(given_ambiguous.begin(), given_ambiguous.end());
  expected[{"given", "ambiguous"}] = given_ambiguous;
  for (std::size_t i = 0; i < sets.size(); ++i)
    for (std::size_t j = i + 1; j < sets.size(); ++j) {
      SCOPED_TRACE(sets[i].second + " / " + sets[j].second);
      auto it = expected.find({sets[i].second, sets[j].second});
      EXPECT_EQ(common(*sets[i].first, *sets[j].first), it == expected.end() ? V{} : it->second);
    }
  EXPECT_EQ(given_ambiguous.size(), 34u);
  EXPECT_FALSE(GIVEN_NAMES.contains("amato"));
}

TEST(ScoutNames, Predicates) {
  using Pred = std::function<bool(std::string_view)>;
  struct Case {
    const char* name;
    Pred pred;
    std::vector<std::string> yes;
    std::vector<std::string> no;
  };
  const std::vector<Case> cases = {
      {"given", is_given_name, {"ELIO", " elio ", "Élio", "Bruno", "Santo", "Ben", "NICOLÒ"},
       {"elio zambrin", "zambrin", "", "Amato", "elio."}},
      {"role", is_role_token, {"GmbH", "Srls", "SpA", "Ufficio", "noreply", "dott", "Café", "STAMPA3D"},
       {"elio", "Dottssa", "", "uffici0"}},
      {"title", is_title_token, {"Dottssa", "dott", "SIGRA"}, {"", "dottore"}},
      {"particle", is_particle, {"Santo", "Ben", "DE", "della"}, {"", "elio"}},
      {"place", is_place_token, {"Café", "Villa", "borgo"}, {"", "elio"}},
      {"ambiguous", is_ambiguous_surname_name, {"Amato", "Bruno", "Santo"}, {"", "elio"}},
      {"trade", is_trade_token, {"Sarto", "MEDICO"}, {"", "elio", "sarti"}},
  };
  for (const Case& c : cases) {
    for (const std::string& w : c.yes) EXPECT_TRUE(c.pred(w)) << c.name << " " << w;
    for (const std::string& w : c.no) EXPECT_FALSE(c.pred(w)) << c.name << " " << w;
  }
}

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/scout/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ScoutNames, FoldTokenHandCases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Élio ", "elio"}, {"NICOLÒ", "nicolo"}, {"Jürgen", "jurgen"}, {"JÜRGEN", "jurgen"},
      {"Straße", "straße"}, {"de-zambrin", "de-zambrin"}, {"", ""}, {" \u00a0\t", ""},
      {"ﬁ", "fi"}, {"ⓔlio", "elio"}, {"łódź", "łodz"}, {"Øst", "øst"}, {"Æ", "æ"},
      {"a b", "a b"}, {"D’Orvell", "d’orvell"}, {"x\xff", "x\xff"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(text::fold_token(in), out) << text::py_repr(in);
}

// python3: unicodedata.normalize("NFKD", s.strip().lower()) without the combining marks (see
// tests/data/scout/make_recognition_expected.py).
TEST(ScoutNames, FoldTokenAgreesWithPython) {
  const auto data = boost::json::parse(read_file("recognition_expected.json")).as_object();
  const auto& pairs = data.at("fold").as_array();
  ASSERT_GT(pairs.size(), 40u);
  for (const auto& value : pairs) {
    const auto& pair = value.as_array();
    const std::string in(pair[0].as_string());
    EXPECT_EQ(text::fold_token(in), std::string(pair[1].as_string())) << text::py_repr(in);
  }
}

}  // namespace
}  // namespace vokmar::core::scout
