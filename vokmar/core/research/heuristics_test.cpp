#include "vokmar/core/research/heuristics.h"

#include <gtest/gtest.h>

namespace vokmar::core::research {
namespace {

using Flags = std::vector<std::string>;

struct HeuristicCase {
  const char* name;
  const char* answer;
  std::int64_t score;
  Flags flags;
};

class ResearchHeuristicScore : public ::testing::TestWithParam<HeuristicCase> {};

TEST_P(ResearchHeuristicScore, DeductsForEveryWeakSign) {
  const auto& c = GetParam();
  const auto [score, flags] = heuristic_score_and_flags(boost::json::parse(c.answer).as_object());
  EXPECT_EQ(score, c.score);
  EXPECT_EQ(flags, c.flags);
}

#define COMPLETE \
  R"("linkedin_url":"https://linkedin.com/in/m","company_website":"https://rossi.it","inferred_role":"CEO")"

INSTANTIATE_TEST_SUITE_P(
    Cases, ResearchHeuristicScore,
    ::testing::Values(
        HeuristicCase{
            "Empty", "{}", 10, {"no_linkedin", "no_website", "role_inferred", "company_info_sparse"}},
        HeuristicCase{
            "Complete",
            "{" COMPLETE
            R"(,"sources":["https://a.it/x","http://b.it","c.it/y"],"relevant_signals":["1","2","3"]})",
            100,
            {}},
        HeuristicCase{
            "TwoSourcesOneHost",
            "{" COMPLETE
            R"(,"sources":["https://rossi.it/a","https://ROSSI.it/b"],"relevant_signals":["1","2","3"]})",
            80,
            {"company_info_sparse", "low_source_diversity"}},
        HeuristicCase{
            "WwwCountsAsAnotherHost",
            "{" COMPLETE
            R"(,"sources":["https://www.rossi.it/a","https://rossi.it/b"],"relevant_signals":["1","2","3"]})",
            90,
            {"company_info_sparse"}},
        HeuristicCase{
            "ThreeSourcesOneHost",
            "{" COMPLETE
            R"(,"sources":["rossi.it/a","rossi.it/b","rossi.it"],"relevant_signals":["1","2","3"]})",
            90,
            {"low_source_diversity"}},
        HeuristicCase{"NonTextSourcesAreSkippedForHosts",
                      "{" COMPLETE
                      R"(,"sources":[1,null,"https:///x","https://a.it"],"relevant_signals":["1","2","3"]})",
                      90,
                      {"low_source_diversity"}},
        HeuristicCase{"NoHostAtAll",
                      "{" COMPLETE R"(,"sources":[1,2],"relevant_signals":["1","2","3"]})",
                      90,
                      {"company_info_sparse"}},
        HeuristicCase{"SourcesAsOneText",
                      "{" COMPLETE R"(,"sources":"https://a.it","relevant_signals":["1","2","3"]})",
                      70,
                      {"company_info_sparse"}},
        HeuristicCase{"SignalsAsOneTextCostNothing",
                      "{" COMPLETE R"(,"sources":["a.it","b.it","c.it"],"relevant_signals":"crescita"})",
                      100,
                      {}},
        HeuristicCase{"OneSignal",
                      "{" COMPLETE R"(,"sources":["a.it","b.it","c.it"],"relevant_signals":["1"]})",
                      90,
                      {"company_info_sparse"}},
        HeuristicCase{"EmptyObjectSignals",
                      "{" COMPLETE R"(,"sources":["a.it","b.it","c.it"],"relevant_signals":{}})",
                      90,
                      {"company_info_sparse"}},
        HeuristicCase{"SparseFlagOnlyOnce",
                      "{" COMPLETE R"(,"sources":["a.it"],"relevant_signals":[]})",
                      80,
                      {"company_info_sparse"}},
        HeuristicCase{
            "BlankRole",
            R"({"linkedin_url":"x","company_website":"y","inferred_role":" \u00a0 ","sources":["a.it","b.it","c.it"],"relevant_signals":["1","2"]})",
            85,
            {"role_inferred"}},
        HeuristicCase{
            "RoleNotText",
            R"({"linkedin_url":"x","company_website":"y","inferred_role":42,"sources":["a.it","b.it","c.it"],"relevant_signals":["1","2"]})",
            85,
            {"role_inferred"}},
        HeuristicCase{
            "FalsyProfileAndSite",
            R"({"linkedin_url":false,"company_website":0,"inferred_role":"CEO","sources":["a.it","b.it","c.it"],"relevant_signals":["1","2"]})",
            65,
            {"no_linkedin", "no_website"}}),
    [](const ::testing::TestParamInfo<HeuristicCase>& info) { return std::string(info.param.name); });

TEST(ResearchInterestScore, WeightsReliabilitySignalsAndKeywords) {
  struct Case {
    std::optional<std::int64_t> score;
    int signals;
    const char* summary;
    std::int64_t want;
  } cases[] = {
      {80, 4, "Azienda in crescita, nuove assunzioni nel 2024.", 32 + 24 + 10},
      {std::nullopt, 0, "", 20},
      {10, 0, "Societ\xc3\xa0 in liquidazione, sede chiusa, attivit\xc3\xa0 dismessa.", 0},
      {100, 6, "Growth, hiring, expansion, investment, automation, efficiency, competitor and outreach.",
       100},
      {87, 0, "", 34},
      {64, 0, "", 25},
      {100, 0, "", 40},
      {0, 5, "", 30},
      {50, 0, "BACKGROUND in logistica", 20 + 5},     // "round" inside a longer word, any case
      {50, 0, "crescita crescita crescita", 20 + 5},  // each keyword counts once
      {50, 0, "CEO e Founder; sito non trovato", 20 + 10 - 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_interest_score(c.score, std::vector<std::string>(c.signals, "s"), c.summary), c.want)
        << c.summary;
  }
}

TEST(ResearchCorporateDomain, CompanyDomainsOnly) {
  struct Case {
    const char* email;
    std::optional<std::string> want;
  } cases[] = {
      {"mario@Rossi-SPA.IT ", "rossi-spa.it"},
      {"mario@ rossi.it", "rossi.it"},
      {"mario@gmail.com", std::nullopt},
      {"mario@GMAIL.COM", std::nullopt},
      {"mario@libero.it", std::nullopt},
      {"mario@mail.gmail.com", "mail.gmail.com"},  // sub-domains of providers are not in the set
      {"mario@pec.rossi.it", "pec.rossi.it"},      // certified mail counts as a company domain here
      {"\"a@b\"@rossi.it", "rossi.it"},            // the part after the last at sign
      {"mario@", std::nullopt},
      {"mario.rossi.it", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(corporate_email_domain(c.email), c.want) << c.email;
}

TEST(ResearchOmonymy, DirectoryPagesAndProfileCounts) {
  EXPECT_TRUE(
      detect_omonymy("[1] Web\nMario Rossi - 25 \xe2\x80\x9cMario Rossi\xe2\x80\x9d profili | LinkedIn"));
  EXPECT_TRUE(detect_omonymy("[2] LinkedIn\nhttps://it.linkedin.com/pub/dir/Mario/Rossi\n"));
  EXPECT_FALSE(detect_omonymy("[1] Sito ufficiale\nhttps://rossi.it\nMario Rossi, CEO di Rossi Spa"));
  EXPECT_FALSE(detect_omonymy(""));
}

TEST(ResearchRoleDivergence, PermissiveComparison) {
  struct Case {
    std::optional<std::string_view> model, excel;
    bool diverges;
  } cases[] = {
      {std::nullopt, "CEO", false},
      {"CEO", std::nullopt, false},
      {"  ", "CEO", false},
      {"Sales Manager", "manager", false},
      {"Direttore commerciale", "direttore", false},
      {"ceo", "cto", true},
      {"Marketing", "Sales", true},
      {"  CEO ", "ceo", false},
      {"STRASSE",
       "stra\xc3\x9f"
       "e",
       true},  // lower-casing, not case folding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(role_diverges(c.model, c.excel), c.diverges)
        << c.model.value_or("<none>") << " / " << c.excel.value_or("<none>");
  }
}

}  // namespace
}  // namespace vokmar::core::research
