/*
 * Pins down the prose normalisation, the closing lint, the shouting lint and two helpers of the
 * closing lint by literal input and expected output. Most cases are rows of tables: a
 * parameterised test passes a row to one function and compares the result. The closing tables
 * expect whole findings, built by small helper functions, so a changed message, code or order
 * fails a row, while other tests reduce findings to their codes. Tests share only constants, so
 * they can run in any order.
 */
#include "vokmar/core/drafts/lints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "vokmar/core/drafts/patterns.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::validation {

// Stands outside the unnamed namespace so that it keeps external linkage. GoogleTest picks up a
// PrintTo overload by argument-dependent lookup and uses it to show a finding when a comparison
// fails.
void PrintTo(const ValidationError& e, std::ostream* os);

namespace {

// Keeps the order of the findings and their duplicates, so a comparison with a list of codes still
// checks order and number. It serves the tests in which the message text does not matter.
std::vector<std::string> codes(const std::vector<ValidationError>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.code);
  return out;
}

// A neutral start for the closing cases: on its own it adds no finding. The full stop and the
// blank line at its end make whatever a case appends start a logical line of its own, even when
// that text begins in lower case.
const std::string kIntro =
    "Buongiorno Elio,\n\nho visto il vostro nuovo reparto e vorrei proporvi un audit.\n\n";

// --- prose normalisation ---

struct StripCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // ASCII letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Both are UTF-8 and must have the same number of code points, but not of bytes: a no-break
  // space takes two bytes in the input and its replacement takes one.
  std::string in, want;
};

class StripStructuredSpans : public ::testing::TestWithParam<StripCase> {};

// The length is checked apart from the text, so a row whose expected string was miscounted fails
// too. Equal length means that a position in the prose is also the position of the same character
// in the body, counted in code points.
TEST_P(StripStructuredSpans, KeepsLengthAndBlanksAddresses) {
  const auto& c = GetParam();
  std::string got = strip_structured_spans(c.in);
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(text::length(got), text::length(c.in));
}

// Lengths are counted by hand here. The link in http_link has 18 code points, hence 18 spaces. In
// email_code_points the address has 10 code points but 11 bytes, so ten blanks and the original
// space come before the "e". In local_part_cap only 64 characters before the "@" belong to the
// address: of 70 + 2 characters the first 6 stay and 64 + 2 turn into spaces. A dot right after an
// address is blanked with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripStructuredSpans,
    ::testing::Values(
        StripCase{"white_space_kinds", "a\r\nb\u00a0c\u2028d\te\nf\x0b\x0cg\x1c\u0085h\u3000i",
                  "a \nb c d\te\nf  g  h i"},
        StripCase{"zero_width_space_kept", "a\u200bb", "a\u200bb"},
        StripCase{"http_link", "Vedi https://x.it/a?b=1 ora", "Vedi " + std::string(18, ' ') + " ora"},
        StripCase{"scheme_any_case", "HTTP://X.IT/Ti ok", std::string(14, ' ') + " ok"},
        StripCase{"www_prefix", "su WWW.Example.it/grazie.", "su                       "},
        StripCase{"email_with_trailing_dot", "mail: mario.rossi@example.com.",
                  "mail:                         "},
        StripCase{"email_code_points", "città@x.it e", "           e"},
        StripCase{"email_after_nbsp", "scrivi\u00a0a@b.it", "scrivi       "},
        StripCase{"no_address", "@@ a@ @b", "@@ a@ @b"},
        StripCase{"local_part_cap", std::string(70, 'x') + "@d", std::string(6, 'x') + std::string(66, ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

// --- closing lint ---

struct ClosingCase {
  const char* name;
  std::string body;
  // The complete list in the order of the lint; an empty list means that the body must pass
  // without any finding.
  std::vector<ValidationError> want;
};

class LintClosing : public ::testing::TestWithParam<ClosingCase> {};

// Runs with the default language, Italian, so every family of closings is active for these rows.
TEST_P(LintClosing, ReportsRedundantClosings) {
  EXPECT_EQ(lint_closing_redundancy(GetParam().body), GetParam().want);
}

// Builds the expected finding with the exact message text. The arguments are the first two
// sign-off lines in body order, quoted with their own punctuation, as in "Cordiali saluti,". A
// change of wording in the lint has to be repeated here.
ValidationError signoffs(const std::string& a, const std::string& b) {
  return {"body",
          "Chiusura ridondante: più righe di saluto finale («" + a + "», «" + b +
              "»). Tieni UNA sola formula di chiusura su una riga propria ed elimina le altre.",
          "closing_multiple_signoffs"};
}
// The quoted text is the logical line, so a line joined from a soft wrap would have to be given
// here in its joined form.
ValidationError waiting(const std::string& a, const std::string& b) {
  return {
      "body",
      "Chiusura ridondante: più righe di attesa/disponibilità («" + a + "», «" + b + "»). Usane UNA sola.",
      "closing_multiple_waiting"};
}
// Like the waiting finding, it quotes whole lines. One line can therefore appear in both findings
// when it holds a waiting phrase and an invitation.
ValidationError invites(const std::string& a, const std::string& b) {
  return {"body",
          "Chiusura ridondante: più righe di invito al contatto («" + a + "», «" + b + "»). Usane UNA sola.",
          "closing_multiple_invites"};
}
// Unlike the other families, this one quotes just the matched words: "Ti ringrazio ancora." is
// given as "ringrazio".
ValidationError thanks(const std::string& a, const std::string& b) {
  return {"body",
          "Chiusura ridondante: il ringraziamento compare più volte («" + a + "», «" + b +
              "»). Ringrazia UNA sola volta.",
          "closing_multiple_thanks"};
}
// Quotes one line only, trimmed at both ends but with its inner spacing kept.
ValidationError duplicate(const std::string& line) {
  return {"body", "Riga duplicata nel body («" + line + "»): elimina la ripetizione.",
          "closing_duplicate_line"};
}

// The region is the last three logical lines, so in signature_moves_window the name, firm and town
// fill it and both sign-offs fall outside. Lines of 12 words still count as waiting lines; adding
// "tanto" makes 13, which leaves one such line and no finding. In all_families_in_order both
// quoted "Grazie" stand above the region, so thanks are sought beyond it, and there is no sign-off
// finding because "A presto" and "Un saluto" share their lines with other words.
INSTANTIATE_TEST_SUITE_P(
    Families, LintClosing,
    ::testing::Values(
        ClosingCase{"two_signoffs",
                    kIntro + "Cordiali saluti,\n\nUn caro saluto,\nElio Zambrin",
                    {signoffs("Cordiali saluti,", "Un caro saluto,")}},
        ClosingCase{"one_signoff", kIntro + "Cordiali saluti,\nElio Zambrin", {}},
        ClosingCase{
            "signoff_built_into_a_sentence", kIntro + "Cordiali saluti a tutti voi,\n\nUn saluto,\nElio", {}},
        ClosingCase{"idioms_are_not_closings",
                    kIntro + "Le auguro buona giornata.\nSpero a presto novità.\nUn saluto",
                    {}},
        ClosingCase{"conjunction_keeps_it_bare",
                    kIntro + "A presto e buona giornata,\n\nUn saluto,\nElio",
                    {signoffs("A presto e buona giornata,", "Un saluto,")}},
        ClosingCase{"lower_case_stack_joins", kIntro + "cordiali saluti\nun caro saluto", {}},
        ClosingCase{"split_after_ellipsis",
                    kIntro + "Cordiali saluti…\nun caro saluto",
                    {signoffs("Cordiali saluti…", "un caro saluto")}},
        ClosingCase{"capital_starts_new_line",
                    kIntro + "Cordiali saluti\nUn caro saluto",
                    {signoffs("Cordiali saluti", "Un caro saluto")}},
        ClosingCase{"signature_moves_window",
                    kIntro + "Cordiali saluti,\n\nUn caro saluto,\nElio Zambrin\nArdenti srl\nBologna",
                    {}},
        ClosingCase{"soft_wrap_is_one_waiting_line",
                    kIntro + "In attesa di un Suo riscontro,\nresto a disposizione.\nElio",
                    {}},
        ClosingCase{"blank_line_makes_two_waiting_lines",
                    kIntro + "In attesa di un Suo riscontro,\n\nresto a disposizione.\nElio",
                    {waiting("In attesa di un Suo riscontro,", "resto a disposizione.")}},
        ClosingCase{"waiting_line_of_12_words",
                    kIntro + "Resto in attesa di una sua risposta su tutto questo, grazie "
                             "davvero.\n\nRimango a disposizione.",
                    {waiting("Resto in attesa di una sua risposta su tutto questo, grazie davvero.",
                             "Rimango a disposizione.")}},
        ClosingCase{"waiting_line_of_13_words",
                    kIntro + "Resto in attesa di una sua risposta su tutto questo, grazie davvero "
                             "tanto.\n\nRimango a disposizione.",
                    {}},
        ClosingCase{"ambiguous_waiting_only_at_line_start",
                    kIntro + "Siamo in attesa di notizie.\n\nRimango a disposizione.",
                    {}},
        ClosingCase{"greeting_line_leaves_the_region",
                    "Gentile cliente, resto in attesa.\n\nRimango a disposizione.",
                    {}},
        ClosingCase{"non_greeting_first_line_stays",
                    "Allora cliente, resto in attesa.\n\nRimango a disposizione.",
                    {waiting("Allora cliente, resto in attesa.", "Rimango a disposizione.")}},
        ClosingCase{"two_invites",
                    kIntro + "Non esiti a contattarmi.\n\nNon esiti a scrivermi per qualsiasi dubbio.",
                    {invites("Non esiti a contattarmi.", "Non esiti a scrivermi per qualsiasi dubbio.")}},
        ClosingCase{"invite_of_13_words",
                    kIntro + "Non esiti a contattarmi.\n\nNon esiti a scrivermi per qualsiasi dubbio su "
                             "tutto quanto il progetto nuovo.",
                    {}},
        ClosingCase{"thanks_in_opening_and_closing",
                    "Grazie per il tempo.\n\nVi scrivo per l'audit.\n\nTi ringrazio ancora.",
                    {thanks("Grazie", "ringrazio")}},
        ClosingCase{"waiting_line_holding_a_formula",
                    kIntro + "Resto a disposizione, un saluto.\n\nRimango in attesa, a presto.",
                    {waiting("Resto a disposizione, un saluto.", "Rimango in attesa, a presto.")}},
        ClosingCase{
            "all_families_in_order",
            "Grazie del tempo.\nGrazie del tempo.\n\nA presto, resto in attesa, non esiti a contattarmi.\n\n"
            "Un saluto, rimango a disposizione, non esitare a scrivermi.\n\nTi ringrazio.",
            {waiting("A presto, resto in attesa, non esiti a contattarmi.",
                     "Un saluto, rimango a disposizione, non esitare a scrivermi."),
             invites("A presto, resto in attesa, non esiti a contattarmi.",
                     "Un saluto, rimango a disposizione, non esitare a scrivermi."),
             thanks("Grazie", "Grazie"), duplicate("Grazie del tempo.")}},
        ClosingCase{"duplicate_signoff_gives_both",
                    kIntro + "Buona giornata.\n\nBuona giornata.",
                    {signoffs("Buona giornata.", "Buona giornata."), duplicate("Buona giornata.")}},
        ClosingCase{"addresses_are_not_prose",
                    kIntro + "Vedi https://example.com/grazie-mille e grazie@example.com.\n\nTi "
                             "ringrazio.\nwww.a-presto.it\nUn saluto",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ThanksCase {
  const char* name;
  std::string phrase;
  // Tells whether the phrase itself counts as a thanks, not whether the word "grazie" occurs in
  // it.
  bool is_thanks;
};

// Separate from the table of closings because these rows look at one code only and give a phrase
// instead of a whole body.
class LintClosingThanks : public ::testing::TestWithParam<ThanksCase> {};

// A phrase holds a thanks when, beside one certain thanks, it makes the thanks finding.
TEST_P(LintClosingThanks, TellsThanksFromCausalAndQuotedGrazie) {
  // The blank line puts the certain thanks in another paragraph, so it is not part of the phrase's
  // context. The finding needs two thanks: with a phrase that does not count, only "ringrazio" is
  // left and nothing is reported.
  const auto& c = GetParam();
  auto found_codes = codes(lint_closing_redundancy(c.phrase + "\n\nTi ringrazio.", "it"));
  // Looks for the one code instead of comparing the list, since a phrase such as "Grazie e a
  // presto" may also touch other families without making the row wrong.
  bool found =
      std::find(found_codes.begin(), found_codes.end(), "closing_multiple_thanks") != found_codes.end();
  EXPECT_EQ(found, c.is_thanks) << c.phrase;
}

// A "grazie" followed by "a" and its joined forms gives a cause, not thanks, with up to three
// words between: "di cuore proprio" is three and still causal, "di cuore proprio davvero" is four
// and counts as thanks. "a te", "a voi" and "a Lei" address the reader and stay thanks, with the
// capital deciding for "Lei". Before the word the window is two tokens, so the "un" of "un davvero
// sentito grazie" is one too far away.
INSTANTIATE_TEST_SUITE_P(
    Phrases, LintClosingThanks,
    ::testing::Values(
        ThanksCase{"causal_al", "grazie al vostro aiuto", false},
        ThanksCase{"causal_lower_lei", "grazie a lei", false},
        ThanksCase{"causal_one_word_away", "Grazie mille a tutti", false},
        ThanksCase{"causal_three_words_away", "grazie di cuore proprio a tutti", false},
        ThanksCase{"four_words_away_is_thanks", "grazie di cuore proprio davvero a tutti", true},
        ThanksCase{"causal_all_straight", "grazie all'aiuto", false},
        ThanksCase{"causal_all_typographic", "grazie all’aiuto", false},
        ThanksCase{"causal_agli_ad", "grazie agli amici e grazie ad Anna", false},
        ThanksCase{"a_te", "grazie a te", true}, ThanksCase{"a_capital_lei", "grazie a Lei", true},
        ThanksCase{"a_capitals_lei", "grazie a LEI", false}, ThanksCase{"a_voi", "grazie a voi", true},
        ThanksCase{"conjunction_stops_causal", "Grazie e a presto", true},
        ThanksCase{"ed_stops_causal", "grazie ed a presto", true}, ThanksCase{"plain", "Grazie.", true},
        ThanksCase{"article_before", "un sentito grazie", false},
        ThanksCase{"nessun", "nessun grazie", false},
        ThanksCase{"article_three_tokens_back", "un davvero sentito grazie", true},
        ThanksCase{"quoting_verb", "senza dire grazie", false},
        ThanksCase{"quote_mark_stops", "disse: «grazie»", true},
        ThanksCase{"guillemet_token", "disse «un grazie»", false},
        ThanksCase{"soft_wrap_crossed", "Le diranno\ngrazie", false},
        ThanksCase{"paragraph_not_crossed", "Le diranno\n\ngrazie", true},
        ThanksCase{"ringraziamo_after_la", "La ringraziamo", true},
        ThanksCase{"ringraziamo_after_vi", "vi ringraziamo", true},
        ThanksCase{"ringraziamo_after_other_word", "noi ringraziamo", false},
        ThanksCase{"ringraziamo_after_two_spaces", "la  ringraziamo", false},
        ThanksCase{"ringraziandola", "ringraziandola per il tempo", true},
        ThanksCase{"ringraziandolo_is_not", "ringraziandolo per il tempo", false},
        ThanksCase{"inside_a_word", "sgrazie e grazie_mille", false},
        ThanksCase{"inside_a_link", "https://example.com/grazie", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Has the same members as the closing case but feeds a fixture that runs the lint in another
// language.
struct DuplicateCase {
  const char* name;
  std::string body;
  std::vector<ValidationError> want;
};

class LintClosingDuplicates : public ::testing::TestWithParam<DuplicateCase> {};

// With "en" the Italian families are off, so the repeated-line check is the only one that can
// report. That is why rows with "Buona giornata." twice expect one finding here and two in the
// Italian table.
TEST_P(LintClosingDuplicates, ComparesNonBlankNeighbours) {
  EXPECT_EQ(lint_closing_redundancy(GetParam().body, "en"), GetParam().want);
}

// Neighbours are compared after blank lines are dropped and inner white space is evened out, but
// case still counts. Reporting stops at the first pair, so "A A B B" on four lines names only "A".
// The literal in vertical_tab_breaks is split because "C" is a hexadecimal digit and would
// otherwise be read as part of the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Lines, LintClosingDuplicates,
    ::testing::Values(
        DuplicateCase{"adjacent", "Buona giornata.\nBuona giornata.", {duplicate("Buona giornata.")}},
        DuplicateCase{
            "blank_lines_between", "Buona giornata.\n \n\t\nBuona giornata.", {duplicate("Buona giornata.")}},
        DuplicateCase{"other_line_between", "Buona giornata.\nElio\nBuona giornata.", {}},
        DuplicateCase{"case_differs", "Buona giornata.\nbuona giornata.", {}},
        DuplicateCase{"inner_spacing_differs",
                      "  Buona  giornata. \nBuona\u00a0giornata.",
                      {duplicate("Buona  giornata.")}},
        DuplicateCase{"first_pair_only", "A\nA\nB\nB", {duplicate("A")}},
        DuplicateCase{"crlf_breaks", "Ciao\r\nCiao\r\n", {duplicate("Ciao")}},
        DuplicateCase{"unicode_breaks", "Ciao\u2028Ciao", {duplicate("Ciao")}},
        DuplicateCase{"vertical_tab_breaks",
                      "Ciao\x0b\x0c"
                      "Ciao",
                      {duplicate("Ciao")}},
        DuplicateCase{"italian_families_skipped", "Un saluto,\n\nA presto,", {}},
        DuplicateCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the start of the lowered code matters: "italiano" is accepted as well as "it-IT", while
// "fr-IT" is not, although it contains "IT".
TEST(LintClosing, ItalianFamiliesRunForEveryItalianCode) {
  const std::string body = kIntro + "Cordiali saluti,\n\nUn caro saluto,\nElio";
  for (std::string_view lang : {"it", "IT", "it-IT", "italiano"})
    EXPECT_EQ(codes(lint_closing_redundancy(body, lang)),
              std::vector<std::string>{"closing_multiple_signoffs"})
        << lang;
  // An empty language is not taken as the default; it switches the Italian families off. The body
  // has no repeated line, so nothing at all is left to report.
  for (std::string_view lang : {"en", "", "fr-IT"})
    EXPECT_TRUE(lint_closing_redundancy(body, lang).empty()) << lang;
  // Leaving the argument out means "it", which differs from passing an empty string.
  EXPECT_EQ(codes(lint_closing_redundancy(body)), std::vector<std::string>{"closing_multiple_signoffs"});
}

// The limit is inclusive: a body of exactly 40000 code points is still scanned.
TEST(LintClosing, BodiesOverTheCapAreNotScanned) {
  // The same line twice gives two findings at once, one from an Italian family and one from the
  // check for every language, so the test sees both switched off by the limit.
  std::string tail = "\n\nCordiali saluti,\nCordiali saluti,";
  // The tail has 35 code points (2 breaks, 16, 1 break, 16), which leaves 39965 letters of filler.
  std::string filler(MAX_LINT_BODY_CHARS - text::length(tail), 'x');
  std::string body = filler + tail;
  // Guards the premise: if the constant changed, this would fail first and the boundary below
  // would not be tested at the wrong size.
  ASSERT_EQ(text::length(body), 40000u);
  EXPECT_EQ(codes(lint_closing_redundancy(body)),
            (std::vector<std::string>{"closing_multiple_signoffs", "closing_duplicate_line"}));
  // One more code point (two bytes) is over the cap: not even the repeated-line check runs.
  EXPECT_TRUE(lint_closing_redundancy("\u00e8" + body).empty());
}

// --- shouting lint ---

struct ShoutCase {
  const char* name;
  std::string body;
  // The smallest number of words that makes a run; it is passed explicitly in each row, even when
  // it equals the default of 3.
  int min_run;
  std::string sample;  // empty: no finding
};

class LintShouting : public ::testing::TestWithParam<ShoutCase> {};

// At most one finding is expected, so a row gives one sample and the test builds the full finding
// from it.
TEST_P(LintShouting, QuotesTheLongestCapitalRun) {
  const auto& c = GetParam();
  auto findings = lint_shouting(c.body, c.min_run);
  // Returns early because the expected finding below would otherwise be built around an empty
  // quotation.
  if (c.sample.empty()) {
    EXPECT_TRUE(findings.empty());
    return;
  }
  // The sample stands between straight double quotes, unlike the guillemets of the closing
  // messages. It holds the words without their outer punctuation, joined by single spaces.
  const std::vector<ValidationError> want = {{"body",
                                              "Sequenza in MAIUSCOLO trovata (\"" + c.sample +
                                                  "\"): riscrivi in minuscolo normale. Il maiuscolo enfatico "
                                                  "non va mai copiato dagli esempi di scrittura.",
                                              "shouting"}};
  EXPECT_EQ(findings, want);
}

// A token of pure punctuation is skipped, so "OFFERTA — VALIDA … SOLO" is a run of three. A word
// with a digit, an inner apostrophe or an acronym from the allowlist ends the run instead:
// "OFFERTA SPECIALE GDPR COMPLIANT READY" splits into two and two, both under three. A later run
// must be strictly longer to win, so of two runs of three words the first is quoted. Six words
// count in full, but only four are quoted.
INSTANTIATE_TEST_SUITE_P(
    Runs, LintShouting,
    ::testing::Values(
        ShoutCase{"four_words", "Ciao, OFFERTA VALIDA SOLO OGGI per voi", 3, "OFFERTA VALIDA SOLO OGGI"},
        ShoutCase{"six_words_quote_four", "OFFERTA VALIDA SOLO OGGI ANCORA DOMANI", 3,
                  "OFFERTA VALIDA SOLO OGGI"},
        ShoutCase{"short_words_break_runs", "SOLO PER TE OGGI", 3, ""},
        ShoutCase{"punctuation_stripped", "ATTENZIONE!!! OFFERTA, LIMITATA.", 3,
                  "ATTENZIONE OFFERTA LIMITATA"},
        ShoutCase{"accented_capitals", "PERCHÉ CITTÀ ANCORA", 3, "PERCHÉ CITTÀ ANCORA"},
        ShoutCase{"digit_breaks", "OFFERTA COVID19 VALIDA SOLO", 3, ""},
        ShoutCase{"inner_apostrophe_breaks", "OFFERTA L'AZIENDA VALIDA SOLO", 3, ""},
        ShoutCase{"allowlisted_acronym_breaks", "OFFERTA SPECIALE GDPR COMPLIANT READY", 3, ""},
        ShoutCase{"first_of_equal_runs", "PRIMA SECONDA TERZA e QUARTA QUINTA SESTA", 3,
                  "PRIMA SECONDA TERZA"},
        ShoutCase{"longer_later_run", "PRIMA SECONDA TERZA e QUARTA QUINTA SESTA SETTIMA", 3,
                  "QUARTA QUINTA SESTA SETTIMA"},
        ShoutCase{"min_run_one", "una PAROLA sola", 1, "PAROLA"},
        ShoutCase{"allowlist_alone", "IVA SRL GDPR", 1, ""},
        ShoutCase{"bare_dashes_skipped", "OFFERTA — VALIDA … SOLO", 3, "OFFERTA VALIDA SOLO"},
        ShoutCase{"brackets_and_quotes", "«OFFERTA» (VALIDA) [SOLO]", 3, "OFFERTA VALIDA SOLO"},
        ShoutCase{"mixed_case_breaks", "Offerta VALIDA SOLO Oggi", 3, ""},
        ShoutCase{"any_white_space", "OFFERTA\nVALIDA\u2028SOLO\u00a0OGGI", 3, "OFFERTA VALIDA SOLO OGGI"},
        ShoutCase{"lower_case_only", "offerta valida solo oggi", 3, ""},
        ShoutCase{"multiplication_sign_word", "ABC× DEFG HIJK LMNO", 3, "DEFG HIJK LMNO"},
        ShoutCase{"empty", "", 3, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LintShouting, HasNoSizeLimit) {
  // Already one over the limit of the closing lint. The filler is a single lower-case word, so it
  // cannot lengthen the run that follows.
  std::string body(40001, 'x');
  body += " OFFERTA VALIDA SOLO";
  auto findings = lint_shouting(body);
  // Must stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].code, "shouting");
}

// --- pieces ---

TEST(ClosingRegionLines, JoinsSoftWrapsAndDropsTheGreeting) {
  // "uno" is a soft wrap of the greeting, so both form one logical line and leave together. "tre."
  // ends a sentence, which keeps "quattro" on its own line although it starts in lower case.
  EXPECT_EQ(closing_region_lines("Buongiorno Elio,\nuno\n\ndue\ntre.\nquattro"),
            (std::vector<std::string>{"due tre.", "quattro"}));
  EXPECT_EQ(closing_region_lines("Buongiorno,\nA\nB"), (std::vector<std::string>{"A", "B"}));
  // "Carote" begins with the letters of the salutation "Caro" but is another word, so it must not
  // be dropped as a greeting.
  EXPECT_EQ(closing_region_lines("Carote\nA\nB"), (std::vector<std::string>{"Carote", "A", "B"}));
  // Joining comes before counting: four lower-case lines make one logical line, and none of them
  // is cut off by the limit of three.
  EXPECT_EQ(closing_region_lines("a\nb\nc\nd"), (std::vector<std::string>{"a b c d"}));
  // Capitals prevent joining, so there are four logical lines and the first is cut.
  EXPECT_EQ(closing_region_lines("A\nB\nC\nD"), (std::vector<std::string>{"B", "C", "D"}));
  // Lines of white space only give no entry, not an empty string.
  EXPECT_EQ(closing_region_lines("  \n"), std::vector<std::string>{});
}

TEST(IsBareFormulaLine, LeavesOnlyPunctuationAndConjunctions) {
  const text::regex::Regex& re = signoff_re();
  EXPECT_TRUE(is_bare_formula_line("Cordiali saluti,", re));
  EXPECT_TRUE(is_bare_formula_line("A presto e buona giornata!", re));
  // Taking out both formulas leaves a dash, "ed" and ":)", which is all allowed. Several matches
  // on one line are therefore fine.
  EXPECT_TRUE(is_bare_formula_line("— un saluto ed a presto :)", re));
  EXPECT_FALSE(is_bare_formula_line("Le auguro buona giornata.", re));
  // What remains after the match is a digit, which is neither a conjunction nor punctuation.
  EXPECT_FALSE(is_bare_formula_line("Un saluto 2", re));
  // The underscore does not pass as punctuation here.
  EXPECT_FALSE(is_bare_formula_line("Un saluto_", re));
  // A line without any match is not bare, even if the word is a courtesy of another family.
  EXPECT_FALSE(is_bare_formula_line("Grazie", re));
}

}  // namespace
}  // namespace vokmar::core::drafts::validation
