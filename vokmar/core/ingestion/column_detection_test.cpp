#include "vokmar/core/ingestion/column_detection.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace vokmar::core::ingestion {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

std::vector<Cell> cells(const std::vector<std::string>& values) {
  std::vector<Cell> out;
  for (const auto& v : values) out.push_back(v == "<missing>" ? Cell() : Cell(v));
  return out;
}

// `n` values made by `make(i)`.
template <typename F>
std::vector<std::string> values(int n, F make) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}

TEST(NormalizeColName, TrimLowerAndOnePassOverDoubleSpaces) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" RAGIONE SOCIALE ", "ragione sociale"}, {"ragione  sociale", "ragione sociale"},
      {"ragione   sociale", "ragione  sociale"}, {"ragione    sociale", "ragione  sociale"},
      {"E-Mail", "e-mail"},                       {"\tSocietà\u00a0", "società"},
      {"a\t\tb", "a\t\tb"},                       {"Unnamed: 3", "unnamed: 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_col_name(c.in), c.out) << c.in;
}

TEST(DefaultColumnMap, HasTheThirtyKnownHeaders) {
  EXPECT_EQ(DEFAULT_COLUMN_MAP.size(), 30u);
  EXPECT_EQ(default_field("società"), "company_name");
  EXPECT_EQ(default_field("fonte (url)"), "source_url");
  EXPECT_FALSE(default_field("e mail"));
}

struct DetectCase {
  std::string name;
  std::vector<std::string> values;
  std::optional<std::string> field;
};

class DetectColumnType : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectColumnType, ByShareOfShapes) {
  EXPECT_EQ(detect_column_type(cells(GetParam().values)), GetParam().field);
}

std::vector<std::string> emails_then(int emails, int total) {
  return values(total, [&](int i) {
    return i < emails ? "persona" + std::to_string(i) + "@ditta.it" : "voce numero " + std::to_string(i);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectColumnType,
    ::testing::Values(
        DetectCase{"single_value", {"a@b.it"}, std::nullopt},
        DetectCase{"single_value_among_blanks", {"a@b.it", "  ", "<missing>", ""}, std::nullopt},
        DetectCase{"emails_0_70", emails_then(14, 20), "email"},
        DetectCase{"emails_0_65_not_email", values(20, [](int i) {
                     return i < 13 ? "p" + std::to_string(i) + "@ditta.it" : "x" + std::to_string(i);
                   }), "company_name"},
        DetectCase{"email_shape_needs_a_dot_after_the_at", {"a@b", "c@d", "e@f"}, "company_name"},
        DetectCase{"trimmed_before_testing", {"  a@b.it ", "c@d.com\t"}, "email"},
        DetectCase{"names", {"Mario Rossi", "Anna Maria Bianchi", "D'Arco Costa", "Zoë Verdi", "x"}, "full_name"},
        DetectCase{"names_of_five_words_are_not_names",
                   {"Anna Maria De La Cruz", "Luigi Maria De La Rosa", "Ugo Maria De La Torre"}, "company_name"},
        DetectCase{"one_letter_first_word_is_no_name", {"A Rossi", "B Bianchi", "C Verdi"}, "company_name"},
        DetectCase{"category", values(20, [](int i) { return std::string(i % 3 == 0 ? "Edilizia" : i % 3 == 1 ? "Servizi" : "Sanità"); }),
                   "category"},
        DetectCase{"forty_distinct_of_two_hundred_neither", values(200, [](int i) { return "Voce" + std::to_string(i % 40); }),
                   std::nullopt},
        DetectCase{"companies_of_names_shape_are_names",
                   values(10, [](int i) { return std::string("Rossi Serramenti") + std::string(1, static_cast<char>('a' + i)); }),
                   "full_name"},
        DetectCase{"companies", values(10, [](int i) { return "Studio " + std::to_string(i) + " S.r.l."; }), "company_name"},
        DetectCase{"long_texts_are_nothing", values(10, [](int i) {
                     return "una frase lunga con molte parole diverse e ancora altre " + std::to_string(i);
                   }), std::nullopt}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return info.param.name; });

TEST(SuggestMapping, HeadersFirstThenContent) {
  std::vector<std::string> emails = values(5, [](int i) { return "p" + std::to_string(i) + "@ditta.it"; });
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::optional<ColumnMap> manual;
    ColumnMap expected;
    std::vector<std::string> unmatched;
  } cases[] = {
      {"known headers", {" RAGIONE SOCIALE ", "E-Mail", "Nome", "Cognome"}, std::nullopt,
       {{" RAGIONE SOCIALE ", "company_name"}, {"E-Mail", "email"}, {"Nome", "full_name"}, {"Cognome", "full_name"}}, {}},
      {"three spaces do not match", {"ragione   sociale"}, std::nullopt, {}, {"ragione   sociale"}},
      {"second email header gets nothing", {"Email", "Mail"}, std::nullopt, {{"Email", "email"}}, {"Mail"}},
      {"header beats an earlier content match", {"Indirizzi", "Email"}, std::nullopt, {{"Email", "email"}}, {"Indirizzi"}},
      {"unnamed never mapped", {"Unnamed: 0", "Email"}, ColumnMap{{"Unnamed: 0", "email"}}, {{"Email", "email"}},
       {"Unnamed: 0"}},
      {"operator entry wins regardless", {"Email", "Indirizzi"}, ColumnMap{{"Indirizzi", "email"}},
       {{"Email", "email"}, {"Indirizzi", "email"}}, {}},
      {"operator entry takes the field", {"Indirizzi", "Email"}, ColumnMap{{"Indirizzi", "email"}},
       {{"Indirizzi", "email"}}, {"Email"}},
      {"empty operator entry goes to content", {"Email", "Altro"}, ColumnMap{{"Email", ""}}, {{"Email", "email"}}, {"Altro"}},
  };
  for (const auto& c : cases) {
    Rows rows;
    for (std::size_t r = 0; r < emails.size(); ++r) {
      auto& row = rows.emplace_back();
      for (std::size_t i = 0; i < c.headers.size(); ++i) {
        const auto& h = c.headers[i];
        // addresses in every column but the name, company and single-value ones
        if (h == "Altro" || h == "ragione   sociale") row.push_back(r == 0 ? std::optional<std::string>("solo") : std::nullopt);
        else if (h == "Nome" || h == "Cognome" || h == " RAGIONE SOCIALE ") row.push_back("Rossi");
        else row.push_back(emails[r]);
      }
    }
    SheetTable table(c.headers, rows);
    vokmar::testing::LogCapture capture;
    EXPECT_EQ(suggest_mapping(table, c.manual), c.expected) << c.name;
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].name(), "ingestion.suggest_mapping");
    log::List unmatched;
    for (const auto& u : c.unmatched) unmatched.emplace_back(u);
    bool found = false;
    for (const auto& [k, v] : events[0].event)
      if (k == "unmatched") {
        found = true;
        EXPECT_EQ(v, log::Value(unmatched)) << c.name;
      }
    EXPECT_TRUE(found);
  }
}

TEST(SuggestMapping, ContentOrderAndTakenFields) {
  // Two unknown columns of addresses: the first one takes `email`; a category column follows.
  Rows rows;
  for (int i = 0; i < 20; ++i)
    rows.push_back({"a" + std::to_string(i) + "@x.it", "b" + std::to_string(i) + "@y.it", i % 2 ? "Edilizia" : "Servizi"});
  SheetTable table({"Primo", "Secondo", "Gruppo"}, rows);
  EXPECT_EQ(suggest_mapping(table), (ColumnMap{{"Primo", "email"}, {"Gruppo", "category"}}));
}

}  // namespace
}  // namespace vokmar::core::ingestion
