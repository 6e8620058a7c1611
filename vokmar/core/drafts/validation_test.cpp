/*
 * Pins down which findings a draft gets, in which order and with which wording, and which letters
 * the capital repair may raise. Most validation cases start from a subject and a body that pass
 * each rule and change one thing, so that a finding can come only from that change. The tables
 * compare either whole findings or just their codes; the repair tables compare complete output
 * texts.
 */
#include "vokmar/core/drafts/validation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vokmar::core::drafts::validation {

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ValidationError and outside the unnamed one below. Otherwise a failed comparison would print raw
// bytes.
void PrintTo(const ValidationError& e, std::ostream* os) {
  *os << "{" << e.field << ", " << e.code << ", \"" << e.message << "\"}";
}

namespace {

// Puts a space between words and none at the ends, so the result counts as exactly n words; n = 0
// gives empty text. The word itself must hold no white space.
std::string words(std::size_t n, std::string_view word = "parola") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out.append(word);
  }
  return out;
}

const std::string kSubject = "Una domanda sul vostro impianto";  // 5 words
// 100 words lie far enough inside the 80 to 200 range for a case to add a phrase without causing a
// length finding.
const std::string kBody = words(100);

// Keeps order and duplicates, so comparing the result also checks the rule order and that no rule
// reports twice.
std::vector<std::string> codes(const std::vector<ValidationError>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.code);
  return out;
}

TEST(ValidateDraft, EmptyDraftGetsBothShortLengthFindingsInOrder) {
  const std::vector<ValidationError> want = {
      {"body", "Body troppo corto: 0 parole (min 80)", "body_too_short"},
      {"subject", "Subject troppo corto: 0 parole (min 4)", "subject_too_short"},
  };
  EXPECT_EQ(validate_draft("", ""), want);
  // U+2028 and U+00A0 count as white space, so texts made only of such characters have 0 words,
  // just like empty ones.
  EXPECT_EQ(validate_draft(" \u2028\t", "\u00a0\n"), want);
}

TEST(ValidateDraft, CleanDraftPasses) { EXPECT_TRUE(validate_draft(kSubject, kBody).empty()); }

struct LengthCase {
  const char* name;
  // Numbers of words to generate, not text; the test builds both parts from them.
  std::size_t body_words, subject_words;
  std::vector<ValidationError> want;
};

class ValidateDraftLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ValidateDraftLengths, CountsWordsAtTheBounds) {
  const auto& c = GetParam();
  // Neither filler word can trigger another rule, so the list holds length findings only. Whole
  // findings are compared, which also checks the count written into the message.
  EXPECT_EQ(validate_draft(words(c.subject_words, "ciao"), words(c.body_words)), c.want);
}

// Each limit is tried on its last accepted value and the first rejected one: 80 and 79, 200 and
// 201, 4 and 3, 9 and 10. The accepted values share two rows, and the rejected rows keep the other
// part well within its range.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ValidateDraftLengths,
    ::testing::Values(
        LengthCase{"body80_subject4", 80, 4, {}}, LengthCase{"body200_subject9", 200, 9, {}},
        LengthCase{"body79", 79, 5, {{"body", "Body troppo corto: 79 parole (min 80)", "body_too_short"}}},
        LengthCase{"body201", 201, 5, {{"body", "Body troppo lungo: 201 parole (max 200)", "body_too_long"}}},
        LengthCase{
            "subject3", 100, 3, {{"subject", "Subject troppo corto: 3 parole (min 4)", "subject_too_short"}}},
        LengthCase{"subject10",
                   100,
                   10,
                   {{"subject", "Subject troppo lungo: 10 parole (max 9)", "subject_too_long"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The seven words are "Ciao", "{{NOME}}", ",", "come", "va", "?" and the last one, where U+200B
// joins "a" and "b".
TEST(ValidateDraft, WordsAreRunsOfNonWhiteSpace) {
  // Placeholders and lone punctuation count; U+200B is not white space; U+3000 and U+2029 are.
  EXPECT_EQ(count_words("Ciao {{NOME}} , come\u3000va\u2029? a\u200bb"), 7u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("  \n\t "), 0u);
}

// Seven is the most a draft can get, since too short and too long exclude each other. The body has
// 7 words before the 250 fillers, 257 in all, counting the lone dash and the hyphen. The subject
// has 3, because its dash counts as a word too.
TEST(ValidateDraft, EveryRuleAtOnceGivesSevenFindingsInTableOrder) {
  std::string body = "Mi presento — ecco:\n  - punto uno\n" + words(250);
  auto findings = validate_draft("Offerta — imperdibile!", body);
  EXPECT_EQ(codes(findings),
            (std::vector<std::string>{"em_dash", "bullet", "forbidden_opener", "body_too_long",
                                      "subject_too_short", "subject_em_dash", "subject_exclamation"}));
  EXPECT_EQ(findings[0],
            (ValidationError{"body", "Contiene em-dash (—): sostituire con virgola o punto", "em_dash"}));
  EXPECT_EQ(findings[1], (ValidationError{"body", "Contiene bullet point: riscrivere in prosa", "bullet"}));
  EXPECT_EQ(findings[5], (ValidationError{"subject", "Subject contiene em-dash", "subject_em_dash"}));
  EXPECT_EQ(findings[6], (ValidationError{"subject", "Subject contiene esclamativo", "subject_exclamation"}));
}

struct RuleCase {
  const char* name;
  // The head is placed before the standard body, so it needs to hold only the text under test.
  std::string subject, body_head;
  std::vector<std::string> want_codes;
};

class ValidateDraftRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ValidateDraftRules, FindsExactlyTheseCodes) {
  const auto& c = GetParam();
  // The line feed keeps the last line of the head separate from the filler, and the 100 filler
  // words keep the length rule quiet. The exact list is compared, so an unexpected extra code
  // fails as well.
  EXPECT_EQ(codes(validate_draft(c.subject, c.body_head + "\n" + kBody)), c.want_codes);
}

// A mark is a bullet only at the start of a line, after optional indentation, and with white space
// or the line end behind it: "-" alone counts, "-5 gradi" does not. Two bullet lines in
// "star_and_plus" still give one finding. "Dimi presentoti" is caught because the phrases are
// searched without word boundaries.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateDraftRules,
    ::testing::Values(
        RuleCase{"en_dash_and_hyphen", "Prezzi 2024–2025 e pre-vendita", "Dal 2024–2025 - e pre-vendita", {}},
        RuleCase{"em_dash_body_only", kSubject, "Ecco — fatto", {"em_dash"}},
        RuleCase{"em_dash_subject_only", "Una domanda — veloce oggi", "Ecco", {"subject_em_dash"}},
        RuleCase{"exclamation_subject", "Una domanda veloce oggi!", "Ecco!", {"subject_exclamation"}},
        RuleCase{"indented_hyphen_bullet", kSubject, "Intro\n  - punto uno", {"bullet"}},
        RuleCase{"dot_tab_bullet", kSubject, "Intro\n•\tparola", {"bullet"}},
        RuleCase{"lone_hyphen_line", kSubject, "Intro\n-\naltro", {"bullet"}},
        RuleCase{"star_and_plus", kSubject, "* uno\n+ due", {"bullet"}},
        RuleCase{"bullet_after_blank_lines", kSubject, "Intro\n \n\t\n- dopo", {"bullet"}},
        RuleCase{"bullet_after_crlf", kSubject, "Intro\r\n- dopo", {"bullet"}},
        RuleCase{"minus_glued_to_number", kSubject, "Intro\n-5 gradi\n1. primo", {}},
        RuleCase{"hyphen_mid_line", kSubject, "Intro e poi - dopo", {}},
        RuleCase{"opener_mid_body", kSubject, "Testo. Mi presento: Elio", {"forbidden_opener"}},
        RuleCase{"opener_inside_word", kSubject, "Dimi presentoti", {"forbidden_opener"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenerCase {
  const char* name;
  std::string body;
  // The phrase expected inside the message, in the letter case and with the apostrophe of the
  // body, not those of the pattern list.
  std::string quoted;
};

class ValidateDraftOpeners : public ::testing::TestWithParam<OpenerCase> {};

TEST_P(ValidateDraftOpeners, QuotesTheMatchAsWritten) {
  const auto& c = GetParam();
  auto findings = validate_draft(kSubject, kBody + " " + c.body);
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0],
            (ValidationError{"body", "Apertura vietata trovata: '" + c.quoted + "'", "forbidden_opener"}));
}

// The earliest position in the text wins, not the earliest entry in the list: "mi presento" comes
// before "le scrivo per presentarmi" in the list, yet the longer phrase is reported because it
// starts first. The typographic apostrophe is three bytes long but is matched by the single "." of
// the pattern, so matching works on characters and not bytes.
INSTANTIATE_TEST_SUITE_P(
    Openers, ValidateDraftOpeners,
    ::testing::Values(
        OpenerCase{"mixed_case", "Sì. Spero che questa EMAIL ti trovi bene, davvero.",
                   "Spero che questa EMAIL ti trovi bene"},
        OpenerCase{"typographic_apostrophe", "Non vedo l’ora di sentirci!", "Non vedo l’ora di sentirci"},
        OpenerCase{"straight_apostrophe", "non vedo l'ora di sentirci", "non vedo l'ora di sentirci"},
        OpenerCase{"leftmost_of_several", "La contatto per dirle che mi permetto di contattarti",
                   "La contatto per"},
        OpenerCase{"leftmost_beats_list_order", "Le scrivo per presentarmi e mi presento",
                   "Le scrivo per presentarmi"}),
    [](const auto& info) { return std::string(info.param.name); });

// The "." that stands for the apostrophe matches any character but a line feed, so the phrase
// broken at that point gives no finding.
TEST(ValidateDraft, ForbiddenDotDoesNotCrossALineFeed) {
  EXPECT_TRUE(validate_draft(kSubject, kBody + " non vedo l\nora di sentirci").empty());
}

struct CapsCase {
  const char* name;
  std::string in, want;
};

class NormalizeCapitalization : public ::testing::TestWithParam<CapsCase> {};

// Compares the whole text, so any change beyond the raised letters fails, white space included.
TEST_P(NormalizeCapitalization, RaisesOnlySentenceStarts) {
  EXPECT_EQ(normalize_capitalization(GetParam().in), GetParam().want);
}

// The first letter and later sentence starts follow different rules. At the very start any
// lower-case letter is raised with its full mapping, so "ß" becomes "SS" and "ω" becomes "Ω";
// after a mark both stay as they are. White space must follow the mark directly: in "S.p.a. ha"
// only the last dot raises a letter, and a closing quote in between prevents it. "÷" lies inside
// the accepted range but has no capital, so it comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeCapitalization,
    ::testing::Values(CapsCase{"empty", "", ""}, CapsCase{"white_space_only", " \n\t\u00a0", " \n\t\u00a0"},
                      CapsCase{"keeps_leading_space_and_breaks", "  ciao. come stai? bene!\n\ngrazie",
                               "  Ciao. Come stai? Bene!\n\nGrazie"},
                      CapsCase{"abbreviation_counts_as_end", "Vedi ecc. e poi", "Vedi ecc. E poi"},
                      CapsCase{"inner_dots_glued", "La S.p.a. ha sede", "La S.p.a. Ha sede"},
                      CapsCase{"colon_and_ellipsis", "Fine: allora", "Fine: allora"},
                      CapsCase{"ellipsis", "Ok… certo", "Ok… certo"},
                      CapsCase{"accented", "àncora. è vero", "Àncora. È vero"},
                      CapsCase{"glued_after_mark", "città.è bella", "Città.è bella"},
                      CapsCase{"guillemet_first", "«ciao» disse", "«ciao» disse"},
                      CapsCase{"digit_first", "3 motivi", "3 motivi"},
                      CapsCase{"capitals_kept", "ciao IVA e SRL. ok", "Ciao IVA e SRL. Ok"},
                      CapsCase{"outside_range_after_end", "Fine. ÿ, ω, ж, ß e ÷.", "Fine. ÿ, ω, ж, ß e ÷."},
                      CapsCase{"division_sign_unchanged", "Fine. ÷ resta", "Fine. ÷ resta"},
                      CapsCase{"first_letter_full_mapping", "ßo. ok", "SSo. Ok"},
                      CapsCase{"first_letter_greek", "ωmega", "Ωmega"},
                      CapsCase{"unicode_break_after_end", "fine.\u2028poi?\u00a0sì",
                               "Fine.\u2028Poi?\u00a0Sì"},
                      CapsCase{"closing_quote_after_end", "fine.\" poi", "Fine.\" poi"},
                      CapsCase{"never_lowers", "CIAO. TUTTO BENE", "CIAO. TUTTO BENE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vokmar::core::drafts::validation
