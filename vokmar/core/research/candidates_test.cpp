/*
 * Exercises source tagging, profile address normalisation, merging and ranking with small tables
 * written next to the expectations. Normalisation and whole-word role matching are also compared
 * with results produced by Python and read from a JSON file. The helpers cand, labels and prospect
 * build inputs and reduce outputs, so that a test shows only the fields it depends on.
 */
#include "vokmar/core/research/candidates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vokmar::core::research {
namespace {

using boost::json::parse;

// If the file cannot be opened the buffer stays empty and parse throws, so the calling test fails
// instead of passing without cases.
boost::json::value read_expected() {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/research/expected.json", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return parse(buffer.str());
}

// Several addresses satisfy more than one rule, so the table pins the order as well as the rules:
// a LinkedIn company page holding "rossi-it" is "Sito ufficiale" because the company domain is
// tested before LinkedIn.
TEST(ResearchClassifySource, FirstRuleThatHolds) {
  struct Case {
    std::optional<std::string_view> url, domain;
    std::string_view tag;
  } cases[] = {
      {"https://www.linkedin.com/in/mario-rossi", std::nullopt, "LinkedIn"},
      {"https://www.linkedin.com/company/rossi-it", "rossi-it", "Sito ufficiale"},
      {"https://rossi.it/chi-siamo", "rossi.it", "Sito ufficiale"},
      {"https://altro.com/clienti/rossi.it", "rossi.it", "Sito ufficiale"},  // anywhere in the address
      {"https://ROSSI.IT/x", "rossi.it", "Sito ufficiale"},
      {"https://rossi.it/x", "ROSSI.IT", "Web"},  // the domain is not lower-cased
      {"https://rossi.it/x", "", "Web"},
      {"https://IT.LINKEDIN.COM/in/x", std::nullopt, "LinkedIn"},
      {"https://www.facebook.com/rossi", std::nullopt, "Social/marketing"},
      {"https://www.youtube.com/@rossi", "rossi.it", "Social/marketing"},
      {"https://it.trustpilot.com/review/rossi.com", "rossi.it", "Recensioni"},
      {"https://it.indeed.com/cmp/Rossi", std::nullopt, "Recensioni"},
      {"https://www.glassdoor.it/Recensioni/rossi", std::nullopt, "Recensioni"},  // by the path
      {"https://example.com/company/reviews", std::nullopt, "Recensioni"},
      {"https://example.com/recensioni-clienti", std::nullopt, "Recensioni"},
      {"", std::nullopt, "Web"},
      {std::nullopt, "rossi.it", "Web"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_source(c.url, c.domain), c.tag)
        << c.url.value_or("<none>") << " / " << c.domain.value_or("<none>");
  }
}

// A social network's domain names the host or one of its subdomains, a review site's name begins a
// label of the host: neither is found inside another host's name, nor in a path or a query.
TEST(ResearchClassifySource, SitesAreMatchedOnTheHost) {
  // Many of the "Web" rows contain "x.com" as plain text, such as dropbox.com, netflix.com and
  // x.company.it. A substring search over the address would tag them as social.
  struct Case {
    std::string_view url, tag;
  } cases[] = {
      {"https://x.com/rossi", "Social/marketing"},
      {"https://mobile.x.com/rossi", "Social/marketing"},
      {"http://X.COM:443/rossi?a=1", "Social/marketing"},
      {"x.com/rossi", "Social/marketing"},
      {"https://user@x.com/rossi", "Social/marketing"},
      {"https://twitter.com/rossi", "Social/marketing"},
      {"https://m.facebook.com/rossi", "Social/marketing"},
      {"https://www.instagram.com/rossi/", "Social/marketing"},
      {"https://www.tiktok.com/@rossi", "Social/marketing"},
      {"https://youtube.com", "Social/marketing"},
      {"https://www.dropbox.com/s/x", "Web"},
      {"https://box.com/x", "Web"},
      {"https://www.netflix.com/it", "Web"},
      {"https://x.company.it/", "Web"},
      {"https://x.com.rossi.it/", "Web"},
      {"https://notfacebook.com/rossi", "Web"},
      {"https://example.com/share?u=https://x.com/rossi", "Web"},
      {"https://example.com/x.com", "Web"},
      {"https://x.com@example.com/", "Web"},
      {"https://www.pinterest.com/rossi", "Web"},
      {"https://indeed.com/cmp/rossi", "Recensioni"},
      {"https://it.indeed.com/cmp/rossi", "Recensioni"},
      {"https://www.trustpilot.com/review/rossi.it", "Recensioni"},
      {"https://agreedindeed.com/rossi", "Web"},
      {"https://example.com/indeed.html", "Web"},
      {"https://example.com/rossi/reviews", "Recensioni"},
  };
  // No company domain is passed, so the first rule cannot hide the result of the host rules.
  for (const auto& c : cases) EXPECT_EQ(classify_source(c.url, std::nullopt), c.tag) << c.url;
}

// The same steps written with python3's re (tests/data/research/make_expected.py).
TEST(ResearchNormalizeLinkedin, AgreesWithPython) {
  const auto expected = read_expected();
  for (const auto& c : expected.at("normalize_linkedin").as_array()) {
    EXPECT_EQ(normalize_linkedin(c.at("url")), c.at("normalized").as_string()) << c.at("url");
  }
  EXPECT_EQ(normalize_linkedin(parse("42")), "");
  EXPECT_EQ(normalize_linkedin(parse("null")), "");
  const char* variants[] = {"https://www.linkedin.com/in/mario-rossi", "linkedin.com/in/mario-rossi/",
                            "http://it.linkedin.com/in/mario-rossi?trk=x",
                            "WWW.LINKEDIN.COM/in/Mario-Rossi#a", "https://fr.linkedin.com/in/mario-rossi//"};
  for (const char* v : variants)
    EXPECT_EQ(normalize_linkedin(boost::json::string(v)), "linkedin.com/in/mario-rossi") << v;
}

// Sets all three fields even when they are empty. An empty address or label means that merging
// does not compare it.
boost::json::object cand(const char* label, const char* url = "", const char* detail = "") {
  return {{"label", label}, {"detail", detail}, {"linkedin_url", url}};
}

// Reduces a result to its labels, enough to check both selection and order; a candidate without a
// label makes at() throw.
std::vector<std::string> labels(const boost::json::array& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.emplace_back(c.at("label").as_string());
  return out;
}

TEST(ResearchMergeCandidates, WebFirstThenNewModelCandidatesUpToFive) {
  const boost::json::array web{cand("A", "https://linkedin.com/in/a"), cand("B", "https://linkedin.com/in/b"),
                               cand("C", "")};
  // Three web candidates leave room for two more: D and E are taken, and F and G fall to the limit
  // of 5.
  const boost::json::array model{cand("D", "https://linkedin.com/in/d"), cand("E"), cand("F"), cand("G")};
  EXPECT_EQ(labels(merge_candidates(web, model)), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

  // The first two repeat a known label or address and are skipped. "New" is the fourth entry, its
  // second appearance is dropped for the label alone, and the one with an empty label passes on
  // its new address as the fifth.
  const boost::json::array dupes{
      cand("  a  ", "https://linkedin.com/in/x"),          // same label, other case and blanks
      cand("Other", "https://IT.linkedin.com/in/b/?x=1"),  // same profile, other label
      cand("New"),                                         // no address, new label
      cand("New", "https://linkedin.com/in/new"),          // label now seen
      cand("", "https://linkedin.com/in/z")};              // empty label, new address
  EXPECT_EQ(labels(merge_candidates(web, dupes)), (std::vector<std::string>{"A", "B", "C", "New", ""}));

  boost::json::array six;
  for (const char* l : {"1", "2", "3", "4", "5", "6"}) six.push_back(cand(l));
  EXPECT_EQ(merge_candidates(six, model).size(), 6u);  // the web list is never cut
  EXPECT_EQ(merge_candidates({}, {}).size(), 0u);
  // Extra candidates are appended unchanged.
  const boost::json::array extra{boost::json::object{{"label", "X"}, {"note", 1}}};
  EXPECT_EQ(merge_candidates({}, extra), extra);
}

// The first and last fields hold fixed text that the ranking does not read.
ProspectView prospect(const char* full_name, const char* company, const char* email,
                      std::optional<std::string> role) {
  return ProspectView{"p1", full_name, company, email, std::move(role), "cat"};
}

TEST(ResearchRankCandidates, NameFilterScoresAndOrder) {
  // "Di" has two code points and is left out, so a label needs just "elio" and "zambrin". The role
  // gives the words "ceo" and "founder", since "&" is too short.
  const auto p = prospect("Elio Di Zambrin", "Zambrin Meccanica Srl", "elio@zambrin.it", "CEO & Founder");
  // The number after each row is its score. "cofounder" earns no role points because "founder"
  // does not start at a word boundary there, so that row gets 10 + 15 for the domain. The 80 is 10
  // + 55 + 15, with the domain found in the address field.
  const boost::json::array in{
      cand("Elio Zambrin", "https://linkedin.com/in/elio", "Roma"),                  // 10
      cand("Zambrini, Elio", "", "zambrin meccanica srl, Brescia"),                  // 65
      cand("Elio Rossi", "", "Zambrin Meccanica Srl"),                               // dropped
      cand("ELIO ZAMBRIN - cofounder", "https://linkedin.com/in/ez", "zambrin.it"),  // 25
      cand("Elio Zambrin", "https://zambrin.it/team", "Zambrin Meccanica Srl"),      // 80
      cand("Elio Zambrin CEO", "", "Zambrin Meccanica Srl, zambrin.it"),             // 100
      cand("Elio Zambrin", "", "Zambrin Meccanica Srl"),                             // 65
      cand("Elio Zambrin founder", "", ""),                                          // 30
  };
  const auto out = rank_candidates(in, p);
  // One of the eight is dropped by name and seven are scored; the limit then cuts the rows with 25
  // and 10.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(
      out[0],
      parse(R"({"label":"Elio Zambrin CEO","detail":"Zambrin Meccanica Srl, zambrin.it","linkedin_url":"",
                               "match_score":100,"match_reasons":["azienda","ruolo","dominio email"]})"));
  EXPECT_EQ(out[1].at("match_score"), 80);
  EXPECT_EQ(out[1].at("match_reasons"), parse(R"(["azienda","dominio email"])"));
  EXPECT_EQ(out[2].at("label"), "Zambrini, Elio");  // equal scores keep their input order
  EXPECT_EQ(out[3].at("label"), "Elio Zambrin");
  EXPECT_EQ(out[3].at("match_score"), 65);
  EXPECT_EQ(out[4].at("match_score"), 30);
  EXPECT_EQ(out[4].at("match_reasons"), parse(R"(["ruolo"])"));
  // Keys are appended after the candidate's own; existing ones are overwritten in place.
  const boost::json::array stale{boost::json::object{{"match_score", 999}, {"label", "Elio Zambrin"}}};
  // The old 999 is not used as input: the score is computed afresh, and a name match alone gives
  // 10.
  const auto re = rank_candidates(stale, p);
  ASSERT_EQ(re.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& kv : re[0].as_object()) keys.emplace_back(kv.key());
  // Assigning to an existing key keeps its place, so "match_score" stays first while the new
  // "match_reasons" goes to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"match_score", "label", "match_reasons"}));
  EXPECT_EQ(re[0].at("match_score"), 10);
}

TEST(ResearchRankCandidates, ProspectsWithoutCompanyRoleOrName) {
  // The first detail names the company, a role and the mail domain on purpose, so that a score of
  // 10 proves none of them was counted.
  const boost::json::array in{cand("Al Bo", "", "privato, ceo di nulla, gmail.com"), cand("Xy Zw")};
  // Only short name tokens: all of them are used.
  auto out = rank_candidates(in, prospect("Al Bo", "privato", "al@gmail.com", std::nullopt));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].at("match_score"), 10);  // placeholder company, no role, free-mail domain
  // An empty full name filters nothing.
  out = rank_candidates(in, prospect("", "", "", "ceo"));
  // With no name tokens the filter holds for every label, so "Xy Zw" is kept as well.
  ASSERT_EQ(out.size(), 2u);
  // "Al Bo" leads with 30 points because its detail contains "ceo"; "Xy Zw" has the base 10.
  EXPECT_EQ(out[0].at("match_reasons"), parse(R"(["ruolo"])"));
  // No candidates in gives an empty array, even with a full name to look for.
  EXPECT_TRUE(rank_candidates({}, prospect("Mario Rossi", "", "", std::nullopt)).empty());
}

// Whole-word role matching against python3's re with \b under Unicode.
TEST(ResearchRankCandidates, RoleWordsAgreeWithPython) {
  const auto expected = read_expected();
  // The prospect has no company and no e-mail, so "ruolo" is the only reason that can appear. The
  // labels in the file must contain "mario" and "rossi", or the name filter would leave nothing
  // and the size check would stop the test.
  for (const auto& c : expected.at("role_words").as_array()) {
    const auto& o = c.as_object();
    const std::string role(o.at("role").as_string());
    boost::json::object candidate{{"label", o.at("label")}, {"detail", o.at("detail")}};
    // Set only when the case has it, so the cases without an address also cover a missing field.
    if (o.contains("linkedin_url")) candidate["linkedin_url"] = o.at("linkedin_url");
    const auto out = rank_candidates({candidate}, prospect("Mario Rossi", "", "", role));
    ASSERT_EQ(out.size(), 1u);
    const auto& reasons = out[0].at("match_reasons").as_array();
    // Looks for the reason itself and not the score, as this is what the Python results record.
    const bool ruolo =
        std::find(reasons.begin(), reasons.end(), boost::json::value("ruolo")) != reasons.end();
    EXPECT_EQ(ruolo, o.at("ruolo").as_bool()) << role << " / " << o.at("detail").as_string();
  }
}

}  // namespace
}  // namespace vokmar::core::research
