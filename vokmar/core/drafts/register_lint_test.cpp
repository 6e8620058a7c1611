/*
 * Drives the lint through its public function with a table of Italian bodies, then calls the
 * guards and NameSpans directly. Findings are compared whole, so a table case fixes not just
 * whether a mix is reported but which two words it quotes. Many neighbouring cases differ in one
 * trait, such as the mark before a pronoun, so that a failure points to one guard. The direct
 * tests pass byte offsets into short strings.
 */
#include "vokmar/core/drafts/register_lint.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vokmar/core/drafts/lints.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::validation {

// GoogleTest finds this overload by argument-dependent lookup, so it is declared in the namespace
// of ValidationError; inside the unnamed namespace below it would name a different function.
void PrintTo(const ValidationError& e, std::ostream* os);

namespace {

// Spells out the lint's message instead of sharing it, so a changed wording fails the cases that
// expect a finding. The arguments are the quoted words exactly as the body writes them, case
// included.
ValidationError mixed(const std::string& informal, const std::string& courtesy) {
  return {
      "body",
      "Registro misto tu/Lei: compaiono sia forme informali (es. «" + informal +
          "») sia forme di cortesia (es. «" + courtesy +
          "»). Scegli UN solo registro e riscrivi l'intera mail mantenendolo coerente dall'inizio alla fine, "
          "saluti compresi.",
      "register_mixed"};
}

// One body with the findings it must give. GoogleTest builds the test's name from `name`, so it
// must be unique in the table and hold only ASCII letters, digits and underscores.
struct RegisterCase {
  const char* name;
  std::string body;
  std::vector<std::string> known_names;
  std::vector<ValidationError> want;
};

class LintRegister : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(LintRegister, ReportsOnlyAGuardedMix) {
  const auto& c = GetParam();
  EXPECT_EQ(lint_register_consistency(c.body, "it", c.known_names), c.want);
}

// Both "La" stand in mid-sentence before a lower-case word, so no positional guard drops them, and
// being two they get past the rule on a lone "La". Only a known name can therefore silence this
// body. The entry "a bottega del caffè" cannot: its span starts at the "a", one byte too late to
// contain the match.
const std::string kBottega = "ti scrivo: con La bottega del caffè e La bottega del caffè abbiamo lavorato.";

// Some results hang on one detail. In "pass_order_not_text_order" the finding quotes "Lei"
// although "La" stands before it, because the "Lei" pass runs first. In "secondo_lei" the
// capitalised word before "Lei" drops it, while in "after_parenthesised_capital" the token
// "(Marco)" ends in a parenthesis, so the same guard lets "Lei" count. In "placeholder" the brace
// after "La" is neither lower case nor a trailing mark, so both hits are dropped.
INSTANTIATE_TEST_SUITE_P(
    Markers, LintRegister,
    ::testing::Values(
        RegisterCase{
            "informal_only", "Ciao, ti scrivo per sapere come stai e se puoi sentirti domani.", {}, {}},
        RegisterCase{
            "courtesy_only", "Gentile dottore, Le scrivo perché Lei conosce la Sua azienda.", {}, {}},
        RegisterCase{"lone_mid_sentence_la", "ti allego La versione aggiornata", {}, {}},
        RegisterCase{"lone_mid_sentence_le", "ti mando i file e Le auguro buon lavoro", {}, {}},
        RegisterCase{"two_la", "ti allego La versione e La prego di leggerla", {}, {mixed("ti", "La")}},
        RegisterCase{"la_and_le", "ti allego La versione e Le chiedo un parere", {}, {mixed("ti", "La")}},
        RegisterCase{"lone_lei", "ti allego la versione che Lei ha chiesto", {}, {mixed("ti", "Lei")}},
        RegisterCase{"lone_sua", "ti allego la Sua versione", {}, {mixed("ti", "Sua")}},
        RegisterCase{"lone_suoi", "ti ho scritto dei suoi e dei Suoi colleghi", {}, {mixed("ti", "Suoi")}},
        RegisterCase{"lone_enclitic", "ti scrivo per contattarLa presto", {}, {mixed("ti", "contattarLa")}},
        RegisterCase{"one_finding_for_many_markers",
                     "ti dico, tu sai, Lei sa, Lei vede, la Sua idea",
                     {},
                     {mixed("ti", "Lei")}},
        RegisterCase{"courtesy_opening_at_start", "La ringrazio, ti scrivo presto", {}, {}},
        RegisterCase{"courtesy_after_full_stop", "ti scrivo. La prego di leggere", {}, {}},
        RegisterCase{"courtesy_at_line_start", "ti scrivo\nLa prego di leggere", {}, {}},
        RegisterCase{"sua_after_colon", "ti scrivo: Sua madre lo sa", {}, {}},
        RegisterCase{"la_after_parenthesis", "ti scrivo (La prego) e basta", {}, {}},
        RegisterCase{"la_after_quote", "ti scrivo \"La prego\" e basta", {}, {}},
        RegisterCase{"la_after_guillemet_and_spaces", "ti scrivo « La prego» e basta", {}, {}},
        RegisterCase{"le_after_hyphen", "ti scrivo - Le invio tutto", {}, {}},
        RegisterCase{"le_after_ellipsis", "ti scrivo… Le invio tutto", {}, {}},
        RegisterCase{"lei_after_full_stop_counts",
                     "Buongiorno. Lei è la persona giusta, ti scrivo",
                     {},
                     {mixed("ti", "Lei")}},
        RegisterCase{"lower_case_courtesy", "le confermo che lei sa e ti scrivo", {}, {}},
        RegisterCase{"la_sua_azienda", "ti scrivo perché La Sua azienda cresce", {}, {}},
        RegisterCase{"secondo_lei", "ti dico: Secondo Lei va bene", {}, {}},
        RegisterCase{"lei_before_parenthesis", "ti dico che Lei (come dicevo) sa", {}, {}},
        RegisterCase{"la_spezia", "ti scrivo da La Spezia e La Spezia ti aspetta", {}, {}},
        RegisterCase{"placeholder", "ti scrivo per La {{COMPANY}} e La {{X}}", {}, {}},
        RegisterCase{"lei_before_ellipsis", "ti dico che Lei… forse", {}, {}},
        RegisterCase{"lei_before_dash", "ti dico che Lei— forse e Lei – forse", {}, {}},
        RegisterCase{"lei_before_trailing_mark", "ti dico che Lei.", {}, {mixed("ti", "Lei")}},
        RegisterCase{"lei_before_apostrophe", "ti dico che Lei' no", {}, {mixed("ti", "Lei")}},
        RegisterCase{"lei_before_line_feed", "ti dico che Lei\nAltro", {}, {mixed("ti", "Lei")}},
        RegisterCase{"lei_at_end", "ti dico che Lei", {}, {mixed("ti", "Lei")}},
        RegisterCase{"lei_before_digit", "ti dico che Lei 3 volte", {}, {mixed("ti", "Lei")}},
        RegisterCase{"lei_before_tab_and_word", "ti dico che Lei\tsa", {}, {mixed("ti", "Lei")}},
        RegisterCase{"surname_after_first_name", "ti presento il fondatore Marco Lei", {}, {}},
        RegisterCase{"first_name_alone_mid_sentence",
                     "ti presento la collega Sue che segue il progetto",
                     {},
                     {mixed("ti", "Sue")}},
        RegisterCase{"first_name_after_greeting", "Ciao Sue, ti scrivo per il progetto", {}, {}},
        RegisterCase{"after_parenthesised_capital", "ti dico (Marco) Lei sa", {}, {mixed("ti", "Lei")}},
        RegisterCase{"known_names_protect_their_occurrences", kBottega, {"La bottega del caffè"}, {}},
        RegisterCase{"without_known_names", kBottega, {}, {mixed("ti", "La")}},
        RegisterCase{"known_name_elsewhere_protects_nothing",
                     "ti scrivo: con La bottega del caffè abbiamo lavorato, La invito e La aspetto.",
                     {"La bottega del caffè"},
                     {mixed("ti", "La")}},
        RegisterCase{"known_name_in_other_case", kBottega, {"la bottega del caffè"}, {mixed("ti", "La")}},
        RegisterCase{"known_name_too_short", kBottega, {"La", "  La  ", ""}, {mixed("ti", "La")}},
        RegisterCase{"known_name_partly_overlapping", kBottega, {"a bottega del caffè"}, {mixed("ti", "La")}},
        RegisterCase{"known_names_trimmed", kBottega, {"  La bottega del caffè\u00a0"}, {}},
        RegisterCase{"informal_inside_known_name",
                     "Conosce Casa di te srl? Lei sa quanto vale.",
                     {"Casa di te srl"},
                     {}},
        RegisterCase{"informal_without_known_name",
                     "Conosce Casa di te srl? Lei sa quanto vale.",
                     {},
                     {mixed("te", "Lei")}},
        RegisterCase{"overlapping_known_name_occurrences", "Lavoro con tetete e Lei sa", {"tete"}, {}},
        RegisterCase{"informal_opening_the_body", "Ti scrivo perché Lei sa", {}, {mixed("Ti", "Lei")}},
        RegisterCase{
            "informal_opening_a_line", "Buongiorno,\nTi scrivo perché Lei sa", {}, {mixed("Ti", "Lei")}},
        RegisterCase{"capitalised_informal_mid_sentence", "Lavoro per la Tua Casa srl e Lei sa", {}, {}},
        RegisterCase{"informal_in_capitals", "TI SCRIVO perché Lei sa", {}, {}},
        RegisterCase{"capitalised_informal_before_capital", "Ti Amo Spa è un cliente. Lei sa", {}, {}},
        RegisterCase{"informal_with_inner_capital", "tI scrivo perché Lei sa", {}, {}},
        RegisterCase{"markers_inside_addresses",
                     "Le scrivo: https://www.example.com/ti-aspetto e ti@example.com, Lei sa",
                     {},
                     {}},
        RegisterCase{"enclitic_courtesy_at_start",
                     "contattarLa è un piacere, ti dico",
                     {},
                     {mixed("ti", "contattarLa")}},
        RegisterCase{"enclitic_courtesy_inside_known_name",
                     "ti scrivo da contattarLa srl",
                     {"contattarLa srl"},
                     {mixed("ti", "contattarLa")}},
        RegisterCase{"enclitic_informal", "Vorrei contattarti. Lei sa", {}, {mixed("contattarti", "Lei")}},
        RegisterCase{"enclitic_informal_capitalised_mid_sentence", "Vorrei Contattarti e Lei sa", {}, {}},
        RegisterCase{"pass_order_not_text_order",
                     "Allora, se puoi, manda il tuo file; io La aspetto e Lei sa dove.",
                     {},
                     {mixed("tuo", "Lei")}},
        RegisterCase{"verb_marker", "Se vuoi, Lei sa dove trovarmi", {}, {mixed("vuoi", "Lei")}},
        RegisterCase{
            "unicode_white_space_normalised", "ti\u00a0scrivo\u2028Lei\u00a0sa", {}, {mixed("ti", "Lei")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LintRegister, RunsOnlyForItalian) {
  const std::string body = "ti scrivo perché Lei sa";
  const std::vector<ValidationError> want = {mixed("ti", "Lei")};
  EXPECT_EQ(lint_register_consistency(body), want);
  for (std::string_view lang : {"it", "IT", "it-IT", "italiano"})
    EXPECT_EQ(lint_register_consistency(body, lang), want);
  // The empty string gets no default: the "it" of the declaration applies only when the argument
  // is left out, as in the first call.
  for (std::string_view lang : {"en", "", "fr"})
    EXPECT_TRUE(lint_register_consistency(body, lang).empty()) << lang;
}

TEST(LintRegister, BodiesOverTheCapAreNotScanned) {
  const std::string mix = " ti scrivo perché Lei sa";
  // Filled up in code points, not bytes: the mix has 24 code points but 25 bytes because of its
  // "é", so 39,976 filler letters bring the body to exactly the cap.
  std::string body = std::string(MAX_LINT_BODY_CHARS - text::length(mix), 'x') + mix;
  ASSERT_EQ(text::length(body), 40000u);
  // At the cap the body is still scanned. It is 40,001 bytes long, so a check that counted bytes
  // would refuse it.
  EXPECT_EQ(lint_register_consistency(body).size(), 1u);
  EXPECT_TRUE(lint_register_consistency("\u00e8" + body).empty());
}

TEST(RegisterGuards, SentenceInitial) {
  // Each input ends in a one-byte "X", whose offset is the size less one. The closing quote and
  // the en dash open nothing, as only the opening quote and the hyphen are in the boundary list.
  const std::pair<std::string, bool> cases[] = {
      {"X", true},         {"  X", true},   {"a\n  X", true}, {"a.  X", true}, {"a\t:X", true},
      {"a X", false},      {"a, X", false}, {"«X", true},     {"“X", true},    {"”X", false},
      {"a\u2026 X", true}, {"a) X", false}, {"-X", true},     {"–X", false},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(is_sentence_initial(s, s.size() - 1), want) << s;
}

TEST(RegisterGuards, FollowedByCapitalizedWord) {
  // Text that follows the three-byte "Lei", hence the offset 3. The Arabic digit counts as a digit
  // and the straight apostrophe as a trailing mark, but the curly one is in no list and gives
  // true. So does the no-break space, even before a lower-case "x", because only spaces and tabs
  // are skipped.
  const std::pair<std::string, bool> cases[] = {
      {"", false},   {"  ", false}, {" \nX", false}, {" x", false},     {" è", false}, {" 3", false},
      {" ٣", false}, {" .", false}, {" »", false},   {" '", false},     {" X", true},  {"\tÈ", true},
      {" {{", true}, {" (", true},  {" -", true},    {" \u2026", true}, {" ’", true},  {"\u00a0x", true},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(is_followed_by_capitalized_word("Lei" + s, 3), want) << s;
}

TEST(RegisterGuards, PrecededByCapitalizedWord) {
  // Text before "Lei", so its size is the offset where "Lei" starts. The token runs back to white
  // space and its first character decides: "ab.Cd" fails on the "a", "(Marco" on the parenthesis
  // and "3D" on the digit. "Marco." fails earlier, on its last character.
  const std::pair<std::string, bool> cases[] = {
      {"", false},         {"Marco ", true},    {"marco ", false},  {"Marco. ", false},
      {"Marco\n", false},  {"Marco \t ", true}, {"(Marco ", false}, {"x Élio ", true},
      {"McDonald ", true}, {"oK ", false},      {"ab.Cd ", false},  {"3D ", false},
  };
  for (const auto& [s, want] : cases)
    EXPECT_EQ(is_preceded_by_capitalized_word(s + "Lei", s.size()), want) << s;
}

TEST(RegisterGuards, NameSpansNeedWholeContainment) {
  const std::string prose = "xx abcabc yy abc";
  // Gives three spans: [3,9) for "abcabc", [5,8) for "cab" and [10,14) for "yy a". The entry "ab"
  // is under three characters and adds none.
  NameSpans spans(prose, {"abcabc", "cab", "ab", " yy a "});
  EXPECT_TRUE(spans.contains(3, 6));
  EXPECT_TRUE(spans.contains(5, 7));     // inside "cab"
  EXPECT_FALSE(spans.contains(8, 10));   // crosses the end of "abcabc"
  EXPECT_FALSE(spans.contains(13, 16));  // crosses the end of "yy a"
  EXPECT_TRUE(spans.contains(10, 12));   // names are stripped: " yy a " protects "yy a"
  // Starts in the gap at 9, where the largest end so far is also 9, and ends inside the next span.
  EXPECT_FALSE(spans.contains(9, 13));
  EXPECT_FALSE(spans.contains(0, 1));
  // Overlapping occurrences are all found.
  NameSpans overlapping("aaaa", {"aaa"});
  // The name fits at 0 and at 1, giving [0,3) and [1,4).
  EXPECT_EQ(overlapping.spans().size(), 2u);
}

}  // namespace
}  // namespace vokmar::core::drafts::validation
