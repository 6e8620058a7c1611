/*
 * Checks the name rules from single predicates up to a whole title element, mostly through tables
 * of input and expected result. Many rows come in pairs that differ in one detail, so a failure
 * points to the rule that changed. The order of the checks in the code matters to several rows,
 * such as those with a legal form.
 */
#include "vokmar/core/scout/company_names.h"

#include <string>

#include <gtest/gtest.h>

namespace vokmar::core::scout {
namespace {

TEST(ScoutCompanyNames, Plausibility) {
  // "Impianti " is 9 characters, so 61 more land exactly on the length limit; the second row adds
  // one and must fail.
  const std::string seventy = "Impianti " + std::string(61, 'x');  // 70 characters, 2 words
  // The eight-word row sits on the word limit, and the ten-word row shows that "Srl" does not lift
  // it. The two "D'Ulvena" rows differ only in the apostrophe: the straight one makes a person
  // name, the curly one does not.
  const std::pair<std::string, bool> cases[] = {
      {seventy, true},
      {seventy + "x", false},
      {"Uno Due Tre Quattro Cinque Sei Sette Otto", true},
      {"Uno Due Tre Quattro Cinque Sei Sette Otto Nove Srl", false},
      {"valmarin.it", false},
      {"www.valmarin-impianti.srl", false},
      {"Officina 21 S.p.A.", true},
      {"Officina 21", false},
      {"Top 10 idraulici", false},
      {"Chi siamo", false},
      {"Lavora con noi", false},
      {"About us", false},
      {"Home", false},
      {"Benvenuti", false},
      {"Valmarin Impianti", true},
      {"Ferramenta Valmarin", true},
      {"Preventivi idraulici online", false},
      {"Come scegliere un idraulico", false},
      {"Perch\u00e9 sceglierci", false},
      {"Le piscine in Toscana", false},
      {"Nadia Vessarin", false},
      {"Vessarin Nadia", true},
      {"Nadia", true},
      {"Nadia D'Ulvena", false},
      {"Nadia D\u2019Ulvena", true},
      {"", false},
  };
  for (const auto& [text, plausible] : cases) EXPECT_EQ(_is_plausible_company_name(text), plausible) << text;
}

TEST(ScoutCompanyNames, LegalFormsAndPageTitles) {
  // The last entry shows that a short ordinary-looking word counts as a legal form when it is in
  // the token list.
  for (const char* yes : {"Rossi S.r.l.", "Rossi S.p.A.", "Rossi Srl", "Rossi (Ltd)", "Rossi GmbH", "Rossi as"})
    EXPECT_TRUE(_has_company_suffix(yes)) << yes;
  for (const char* no : {"Rossi Srl:", "Rossi", ""}) EXPECT_FALSE(_has_company_suffix(no)) << no;
  EXPECT_TRUE(_is_page_title(""));
  // The dash only separates pieces; "la" and "nostra" are filler and the other words are page
  // words.
  EXPECT_TRUE(_is_page_title("chi siamo - la nostra storia"));
  EXPECT_FALSE(_is_page_title("valmarin impianti"));
}

TEST(ScoutCompanyNames, DomainLabel) {
  EXPECT_EQ(_name_from_domain("studio-valmarin.it"), "Studio Valmarin");
  EXPECT_EQ(_name_from_domain("www.valmarin_impianti.it"), "Valmarin Impianti");
  EXPECT_EQ(_name_from_domain("valmarinimpianti.it"), "Valmarinimpianti");
  EXPECT_EQ(_name_from_domain(""), "");
  EXPECT_EQ(_collapse("Valmarin Impianti S.r.l."), "valmarinimpiantisrl");
  // The first two rows set equality against containment for a short text. The empty rows make sure
  // that nothing matches an empty side.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Val", "val", true},
      {"Val", "valmarin", false},
      {"Impianti", "valmarinimpianti", true},
      {"Impianti", "", false},
      {"", "valmarin", false},
  };
  for (const auto& [candidate, label, match] : cases) EXPECT_EQ(_matches_domain(candidate, label), match) << candidate << "/" << label;
  // The same person name is accepted or refused by the label alone.
  EXPECT_TRUE(_acceptable_identity("Nadia Vessarin", "nadiavessarinarchitetto"));
  EXPECT_FALSE(_acceptable_identity("Nadia Vessarin", "valmarinimpianti"));
}

TEST(ScoutCompanyNames, BestSegmentOfATitle) {
  // In the second row both segments contain or sit inside the label and score 5, so the earlier
  // one wins. With another label the person name is refused and "Architetto" is left with 1 point.
  // The lone tagline scores -1 and gives an empty result.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Valmarin Impianti Srl | Impianti elettrici a Torino", "valmarinimpianti", "Valmarin Impianti Srl"},
      {"Nadia Vessarin - Architetto", "nadiavessarinarchitetto", "Nadia Vessarin"},
      {"Nadia Vessarin - Architetto", "valmarinimpianti", "Architetto"},
      {"Alfa | Beta", "gamma", "Alfa"},
      {"Impianti elettrici a Torino", "gamma", ""},
      {"Benvenuti", "gamma", ""},
      {"Valmarin-Impianti", "gamma", "Valmarin-Impianti"},
      {"  \u00ab\u2014 | \"", "gamma", ""},
  };
  for (const auto& [title, label, best] : cases) EXPECT_EQ(_best_segment(title, label), best) << title << "/" << label;
  // The non-breaking space must become an ordinary one, and the "&" inside the name must survive
  // while the marks at the edges go.
  EXPECT_EQ(_clean_candidate(" -- \u00ab Rossi &amp; Figli&nbsp;Srl \u00bb | "), "Rossi & Figli Srl");
  EXPECT_EQ(_clean_candidate("\u2014|\u201c\u201d\u2018\u2019 \u00b7"), "");
}

TEST(ScoutCompanyNames, NameFromTheTitleElement) {
  // Covers an attribute, mixed case, line breaks and a space in the closing tag at once; the
  // second title must be ignored.
  EXPECT_EQ(_name_from_title("<html><TITLE lang=it>\n Rossi Srl\n | Home</Title ><title>Altro</title>", "rossi"),
            "Rossi Srl");
  EXPECT_EQ(_name_from_title("<html><body>no title</body>", "rossi"), "");
  // "<titles" must not open a title, which the word boundary in the pattern ensures.
  EXPECT_EQ(_name_from_title("<titles>x</titles><title>Beta Srl</title>", "rossi"), "Beta Srl");
  EXPECT_EQ(_name_from_title("<title>Rossi Srl", "rossi"), "");
  // Thousands of unclosed openings read in one pass.
  std::string hostile;
  for (int i = 0; i < 50000; ++i) hostile += "<title";
  // No ">" exists in the input, so the lookup gives up after the first opening instead of retrying
  // at each one.
  EXPECT_EQ(_name_from_title(hostile, "rossi"), "");
}

}  // namespace
}  // namespace vokmar::core::scout
