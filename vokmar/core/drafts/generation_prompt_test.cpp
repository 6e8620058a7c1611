/*
 * Checks the text of the generated user prompt in two ways: whole prompts compared with fixture
 * files, and short sentences that show one rule at a time. Small builders supply a prospect, a
 * campaign and a research record, a test changes the part it is about, and the result goes through
 * build_user_prompt, mostly by way of prompt_with. The time-of-day bands and the rules block are
 * also called directly. Instants are passed in as fixed values, so greetings stay the same from
 * run to run. Many expected strings cross a section border and so fix the order of sections as
 * well as their wording.
 */
#include "vokmar/core/drafts/generation_prompt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::generation {
namespace {

using namespace std::chrono_literals;

// An instant given as UTC wall-clock reading.
Instant utc(int y, unsigned m, unsigned d, int hh, int mm) {
  // Adding hours and minutes to sys_days stays in UTC, so the local hour has to be worked out by
  // hand: 08:30 here is 09:30 in Rome in January but 10:30 in July.
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm);
}

// A missing confidence leaves the key out of the object instead of storing null or zero, which
// lets a test tell a fact without a score from one with a low score.
boost::json::object fact(std::string field, std::string value, std::optional<double> confidence) {
  boost::json::object f{{"field", field}, {"value", value}, {"source", "website"}};
  if (confidence) f["confidence"] = *confidence;
  return f;
}

// The baseline prospect has a name, a company and a declared role, so the placeholders for these
// stay out of a prompt until a test blanks the field itself.
ProspectView elio() {
  ProspectView p;
  p.id = "p-1";
  p.full_name = "Elio Zambrin";
  p.company_name = "Zambrin Tessuti S.r.l.";
  p.email = "elio@zambrin.example";
  p.role_from_excel = "Direttore acquisti";
  p.category = "Tessile";
  return p;
}

// The register is handed over untouched, so tests can pass odd case and spacing such as "TU ". The
// description has outer spaces and an inner line feed, which brings both into the input of the
// golden prompts.
CampaignView campaign(std::string formality) {
  CampaignView c;
  c.id = "c-1";
  c.name = "Autunno 2026";
  c.description = "  Consulenza sulla filiera corta\nAudit energetico  ";
  c.formality = std::move(formality);
  return c;
}

// The facts lie on both sides of the 0.6 limit: those at 0.9 and 0.6 are shown, while those at
// 0.59, at 0.3 and without a confidence are hidden. company_size occurs twice among the hidden
// ones, so the record also covers a repeated name. A score of 80 keeps the reliability warning
// out.
ResearchRecord rich_research() {
  ResearchRecord r;
  r.summary = "Produttore di tessuti tecnici a Prato.";
  r.role = "Buyer";
  r.reliability = 80;
  r.signals = {"Nuovo stabilimento nel 2025", "Certificazione GRS"};
  r.sources = {"https://zambrin.example", "https://news.example/zambrin"};
  r.facts = {fact("work_city", "Prato", 0.9), fact("company_size", "50-100", 0.59),
             fact("industry_focus", "tessuti tecnici", 0.6), fact("tech_stack", "SAP", std::nullopt),
             fact("company_size", "circa 80", 0.3)};
  return r;
}

// --- golden prompts: any changed byte shows ---

struct GoldenCase {
  // Serves both as the stem of the fixture's file name and as the suffix of the test name, so it
  // must be unique and made of letters, digits and underscores.
  const char* name;
  // Building waits until the test body runs, so an exception from the builder fails that one test
  // instead of disturbing registration.
  std::function<std::string()> build;
};

std::string golden_path(std::string_view name) {
  return std::string(VOKMAR_TEST_DATA_DIR) + "/generation_prompt/" + std::string(name) + ".txt";
}

std::string read_file(const std::string& path) {
  // Binary mode turns off newline translation, which could otherwise make the byte comparison
  // differ between platforms.
  std::ifstream in(path, std::ios::binary);
  // Throwing reports a missing fixture by its path, where an empty string would look like an
  // ordinary mismatch.
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<GoldenCase> golden_cases() {
  return {
      // Formal register, Italian, every section present, morning in Rome.
      {"lei_it_complete",
       [] {
         UserPromptOptions o;
         o.brief_context = "Listino 2026: audit in 3 giorni.";
         o.writing_style_summary = "  Frasi brevi, tono diretto.  ";
         o.company_name = " Filiera Verde ";
         o.operator_rules = {"Chiudi con \"Un caro saluto,\"", "  Non citare i prezzi"};
         o.sender_first_name = "Marta";
         o.sender_last_name = "Riva";
         o.sender_gender = " Femminile ";
         o.sender_role_title = "Responsabile commerciale";
         o.now = utc(2026, 1, 15, 8, 30);  // 09:30 in Rome
         return build_user_prompt(elio(), rich_research(), campaign("lei"), o);
       }},
      // Informal register, English, masculine signer, afternoon in New York.
      {"tu_en_afternoon",
       [] {
         UserPromptOptions o;
         o.target_language = "en";
         o.sender_first_name = "Luca";
         o.sender_gender = "maschile";
         o.send_timezone = "America/New_York";
         o.now = utc(2026, 7, 1, 19, 0);  // 15:00 in New York
         ResearchRecord r = rich_research();
         // All four trap fields reach 0.6 here, so the list of unconfirmed fields is empty. With
         // the record's own facts work_city would be the one confirmed trap field.
         r.facts = {fact("work_city", "Prato", 0.8), fact("role_seniority", "senior", 0.7),
                    fact("company_size", "80", 0.95), fact("team_size", "12", 0.6)};
         return build_user_prompt(elio(), r, campaign("TU "), o);
       }},
      // No register; everything missing: no name, a "no company" field, no role, no research
      // lists, a blank offer, low reliability without flags; evening; German.
      {"none_de_missing_data",
       [] {
         UserPromptOptions o;
         o.target_language = "de";
         o.now = utc(2026, 1, 15, 20, 0);  // 21:00 in Rome
         ProspectView p;
         p.id = "p-2";
         p.full_name = "  ";
         p.company_name = "privato";
         p.email = "qualcuno@example.org";
         ResearchRecord r;
         // One point below 65, where the warning stops, so the warning appears and has to show an
         // empty flag list.
         r.reliability = 64;
         CampaignView c = campaign("");
         c.description = " \n ";
         return build_user_prompt(p, r, c, o);
       }},
      // A rewrite: reviewer's and validator's feedback first, a code without a language name,
      // only a last name with a neutral gender, low reliability with flags, an unknown zone.
      {"feedback_xx_rewrite",
       [] {
         UserPromptOptions o;
         o.feedback =
             "Più formale.\n\nCORREZIONI TECNICHE OBBLIGATORIE (dal validatore, da rispettare INSIEME "
             "all'istruzione sopra):\n- [body] Il body è troppo corto.";
         o.target_language = "xx";
         o.sender_last_name = "Bianchi";
         o.sender_gender = "neutro";
         o.sender_role_title = "   ";
         o.send_timezone = "Mars/Olympus";
         // One minute before the morning band opens at 05:00, so the greeting is still the evening
         // one.
         o.now = utc(2026, 1, 15, 3, 59);  // 04:59 in Rome
         ResearchRecord r = rich_research();
         r.reliability = 40;
         r.flags = {"ambiguous_match", "no_linkedin"};
         ProspectView p = elio();
         // An empty declared role gives way to the inferred one, so this prompt shows "Buyer".
         p.role_from_excel = "";
         return build_user_prompt(p, r, campaign("formale"), o);
       }},
      // The rules block of the system prompt, both lists given.
      {"rules_block_both",
       [] {
         // No prompt is built here: the case borrows the fixture comparison for
         // format_rules_block, whose result is a plain string too.
         return format_rules_block({"Niente emoji", " Frasi brevi "},
                                   {"Chiudi con \"Un caro saluto,\"", "Non citare i prezzi"});
       }},
  };
}

class GoldenPromptTest : public ::testing::TestWithParam<GoldenCase> {};

// Setting VOKMAR_WRITE_GOLDEN, to any value, rewrites the fixture from the current output before
// the comparison. The two sides then agree by construction, so after such a run the change has to
// be judged from the difference in the fixture files.
TEST_P(GoldenPromptTest, MatchesFixtureByteForByte) {
  const std::string prompt = GetParam().build();
  const std::string path = golden_path(GetParam().name);
  if (std::getenv("VOKMAR_WRITE_GOLDEN") != nullptr) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before read_file opens it. The stream does not create a missing directory.
    std::ofstream(path, std::ios::binary) << prompt;
  }
  EXPECT_EQ(prompt, read_file(path));
  // Requires that the text has no white space at either end, a rule that holds even when the
  // fixtures have just been rewritten.
  EXPECT_EQ(text::strip(prompt), prompt);
}

INSTANTIATE_TEST_SUITE_P(Prompts, GoldenPromptTest, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- single rules, as the sentences that show them ---

std::string prompt_with(const ResearchRecord& research, UserPromptOptions o = {},
                        ProspectView prospect = elio(), CampaignView c = campaign("")) {
  // Pins the instant to 09:30 in Rome, inside the morning band, unless the caller chose another
  // one.
  if (!o.now) o.now = utc(2026, 1, 15, 8, 30);
  return build_user_prompt(prospect, research, c, o);
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// With no facts at all, the three fact lists take their empty form together: a placeholder for the
// shown facts, "nessuno" for the hidden names, and all four trap fields named as unconfirmed.
TEST(UserPrompt, ElioWithoutFactsInTheMorning) {
  ResearchRecord r;
  r.reliability = 80;
  const std::string p = prompt_with(r);
  EXPECT_FALSE(contains(p, "RELIABILITY BASSA"));
  EXPECT_TRUE(contains(p, "(confidence >= 0.6):\n(nessun fatto con confidence sufficiente)\n\n"));
  EXPECT_TRUE(contains(p, "NASCOSTI (ignora): nessuno\n"));
  EXPECT_TRUE(contains(p, "CAMPI NON CONFERMATI: work_city, role_seniority, company_size, team_size\n"));
  EXPECT_TRUE(contains(p, "- Primo nome (per il saluto \"Buongiorno X,\"): Elio\n"));
  EXPECT_TRUE(contains(
      p, "(mattina), nella lingua della mail, seguito dal primo nome. In italiano: \"Buongiorno Elio,\"\n"));
}

struct ReliabilityCase {
  const char* name;
  // nullopt stands for research without a score, which must not be confused with a score of 0.
  std::optional<std::int64_t> score;
  std::vector<std::string> flags;
  const char* expected;  // nullptr: no warning
};

class ReliabilityTest : public ::testing::TestWithParam<ReliabilityCase> {};

TEST_P(ReliabilityTest, Warning) {
  ResearchRecord r;
  r.reliability = GetParam().score;
  r.flags = GetParam().flags;
  const std::string p = prompt_with(r);
  if (GetParam().expected == nullptr) {
    // Looks for the heading alone, so a warning with any score or flags would fail the case.
    EXPECT_FALSE(contains(p, "RELIABILITY BASSA"));
  } else {
    EXPECT_TRUE(contains(p, GetParam().expected)) << p;
  }
}

// The limit lies between 64, which warns, and 65, which does not. A score of 0 is a real score and
// warns, while an absent one stays silent even though a flag is present: flags are listed in the
// warning but do not trigger it.
INSTANTIATE_TEST_SUITE_P(
    Scores, ReliabilityTest,
    ::testing::Values(
        ReliabilityCase{
            "s64_no_flags",
            64,
            {},
            "- Fonti: Nessuna\n\nATTENZIONE — RELIABILITY BASSA (score: 64/100, flags: nessuno)\n"},
        ReliabilityCase{"s0_flags",
                        0,
                        {"no_website", "ambiguous_match"},
                        "(score: 0/100, flags: no_website, ambiguous_match)"},
        ReliabilityCase{"s65", 65, {"no_website"}, nullptr},
        ReliabilityCase{"absent", std::nullopt, {"no_website"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserPrompt, FactsThresholdsHiddenNamesAndTraps) {
  ResearchRecord r;
  // The limit is inclusive, so 0.6 is shown and 0.59 is not. 0.625 is exact in binary and lies
  // halfway between two decimals; it is printed as 0.62, the even neighbour, and not as 0.63.
  r.facts = {fact("work_city", "Prato", 0.59), fact("industry_focus", "moda", 0.6),
             fact("company_size", "20", std::nullopt), fact("work_city", "Firenze", 0.1),
             fact("team_size", "7", 0.625)};
  const std::string p = prompt_with(r);
  EXPECT_TRUE(contains(p,
                       "(confidence >= 0.6):\n- industry_focus: moda (confidence 0.60)\n- team_size: 7 "
                       "(confidence 0.62)\n\n"));
  // The hidden facts arrive as work_city, company_size, work_city, yet each name is listed once
  // and company_size comes first.
  EXPECT_TRUE(contains(p, "NASCOSTI (ignora): company_size, work_city\n"));
  // The trap fields keep their own fixed order, whatever the order of the facts. team_size is gone
  // because 0.625 confirms it, and industry_focus plays no part because it is not a trap field.
  EXPECT_TRUE(contains(p, "CAMPI NON CONFERMATI: work_city, role_seniority, company_size\n"));
}

TEST(UserPrompt, AllTrapsConfirmed) {
  ResearchRecord r;
  // Taking the names from DANGER_FIELDS keeps the test valid when a trap field is added or
  // removed.
  for (const auto field : DANGER_FIELDS) r.facts.push_back(fact(std::string(field), "x", 1.0));
  EXPECT_TRUE(
      contains(prompt_with(r), "CAMPI NON CONFERMATI: nessuno (tutti i campi-trappola sono confermati)\n"));
}

struct CompanyCase {
  const char* name;
  std::string company;
  bool has_company;
};

class CompanyTest : public ::testing::TestWithParam<CompanyCase> {};

// The two outcomes exclude each other: either the trimmed company name is shown, or a placeholder
// takes its place and an extra section appears. The longer strings tie that section to its
// neighbours, after the facts and before the campaign.
TEST_P(CompanyTest, NoCompanySectionFollowsTheFacts) {
  ProspectView p = elio();
  p.company_name = GetParam().company;
  const std::string prompt = prompt_with(ResearchRecord{}, {}, p);
  if (GetParam().has_company) {
    EXPECT_TRUE(contains(prompt, "- Azienda: " + std::string(text::strip(GetParam().company)) + "\n"));
    EXPECT_FALSE(contains(prompt, "PROSPECT SENZA AZIENDA"));
  } else {
    EXPECT_TRUE(contains(prompt, "- Azienda: nessuna (privato / libero professionista)\n"));
    EXPECT_TRUE(contains(prompt, "senza specifici geografici o dimensionali.\n\nPROSPECT SENZA AZIENDA:\n"));
    EXPECT_TRUE(contains(prompt, "\"il tuo lavoro\".\n\nCAMPAGNA:\n"));
  }
}

// An empty name and words such as "privato" count as having no company. " Freelance " shows that
// the comparison ignores case and outer spaces, and " Acme Srl " that a real name is trimmed
// before printing.
INSTANTIATE_TEST_SUITE_P(Companies, CompanyTest,
                         ::testing::Values(CompanyCase{"privato", "privato", false},
                                           CompanyCase{"empty", "", false},
                                           CompanyCase{"freelance", " Freelance ", false},
                                           CompanyCase{"real", " Acme Srl ", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RoleCase {
  const char* name;
  std::optional<std::string> declared;
  std::optional<std::string> inferred;
  const char* shown;
};

class RoleTest : public ::testing::TestWithParam<RoleCase> {};

// The expected text runs from the line break before the role to the label after it, so the role
// must fill its line exactly; a bare search for "Buyer" would also accept extra text around it.
TEST_P(RoleTest, FirstNonEmpty) {
  ProspectView p = elio();
  p.role_from_excel = GetParam().declared;
  ResearchRecord r;
  r.role = GetParam().inferred;
  EXPECT_TRUE(
      contains(prompt_with(r, {}, p), std::string("\n- Ruolo: ") + GetParam().shown + "\n- Categoria:"));
}

// The declared role wins over the inferred one, an empty string counts the same as an absent
// value, and the placeholder appears when neither is left.
INSTANTIATE_TEST_SUITE_P(Roles, RoleTest,
                         ::testing::Values(RoleCase{"declared", "CEO", "Buyer", "CEO"},
                                           RoleCase{"empty_declared", "", "Buyer", "Buyer"},
                                           RoleCase{"none_declared", std::nullopt, "Buyer", "Buyer"},
                                           RoleCase{"both_empty", "", "", "non specificato"},
                                           RoleCase{"both_none", std::nullopt, std::nullopt,
                                                    "non specificato"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserPrompt, BlankBriefStillAddsItsSection) {
  UserPromptOptions o;
  // Three spaces still count as a brief and are printed as they are, unlike the company name,
  // which is trimmed.
  o.brief_context = "   ";
  EXPECT_TRUE(
      contains(prompt_with({}, o), "MATERIALI DI CAMPAGNA (brief caricati dall'utente):\n   \n\nQuesti"));
}

struct SignerCase {
  const char* name;
  // Holds the sender fields alone; prompt_with adds the instant when the test runs.
  UserPromptOptions options;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

UserPromptOptions signer(std::string first, std::string last, std::string gender, std::string title) {
  UserPromptOptions o;
  o.sender_first_name = std::move(first);
  o.sender_last_name = std::move(last);
  o.sender_gender = std::move(gender);
  o.sender_role_title = std::move(title);
  return o;
}

class SignerTest : public ::testing::TestWithParam<SignerCase> {};

// Streaming the sentence into the assertion names the one that failed, since several are checked
// per case.
TEST_P(SignerTest, Section) {
  const std::string p = prompt_with({}, GetParam().options);
  for (const auto& s : GetParam().present) EXPECT_TRUE(contains(p, s)) << s;
  for (const auto& s : GetParam().absent) EXPECT_FALSE(contains(p, s)) << s;
}

// One name is enough for the section, and the other is then marked as not given. With both blank
// the whole section goes, taking gender and title with it. A gender outside the known ones, or a
// blank title, drops just its own line. The "other_gender" case includes the end of the surname
// line in its search because the prospect's data has a "- Ruolo" line of its own.
INSTANTIATE_TEST_SUITE_P(
    Signers, SignerTest,
    ::testing::Values(SignerCase{"only_last_name",
                                 signer("", "Riva", "", ""),
                                 {"- Nome: (non indicato)\n- Cognome: Riva\nChi scrive"},
                                 {"Genere grammaticale"}},
                      SignerCase{"feminine_capitalised",
                                 signer("Marta", "", " Femminile ", ""),
                                 {"- Cognome: (non indicato)\n- Genere grammaticale: femminile."},
                                 {}},
                      SignerCase{"other_gender",
                                 signer("Marta", "", "altro", "  "),
                                 {"IDENTITÀ MITTENTE"},
                                 {"Genere grammaticale", "(non indicato)\n- Ruolo"}},
                      SignerCase{"title",
                                 signer(" Marta ", "Riva", "", " CEO "),
                                 {"- Nome: Marta\n- Cognome: Riva\n- Ruolo: CEO\nChi"},
                                 {}},
                      SignerCase{"no_name",
                                 signer("", " ", "femminile", "CEO"),
                                 {},
                                 {"IDENTITÀ MITTENTE", "Genere grammaticale", "- Ruolo: CEO"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The register comes before everything else and is recognised despite capitals or outer spaces.
// With an empty register that section is left out and the prompt opens with the language.
TEST(UserPrompt, RegisterSections) {
  EXPECT_TRUE(prompt_with({}, {}, elio(), campaign("LEI"))
                  .starts_with("REGISTRO DELLA CAMPAGNA — VINCOLO RIGIDO: dai SEMPRE del Lei"));
  EXPECT_TRUE(prompt_with({}, {}, elio(), campaign(" tu"))
                  .starts_with("REGISTRO DELLA CAMPAGNA — VINCOLO RIGIDO: dai SEMPRE del tu"));
  EXPECT_TRUE(prompt_with({}, {}, elio(), campaign(""))
                  .starts_with("LINGUA DELLA MAIL: italiano (codice ISO 639-1: it).\n"));
}

// The rules are inserted between the subject line and the JSON instruction, which must stay last.
// The second check shows that without rules these two lines are direct neighbours, with no empty
// heading or blank line left behind.
TEST(UserPrompt, OperatorRulesStandBeforeTheJsonInstruction) {
  UserPromptOptions o;
  o.operator_rules = {"Firma come Marta", "Niente prezzi"};
  const std::string p = prompt_with({}, o);
  EXPECT_TRUE(
      p.ends_with("- Subject: 4-9 parole, minuscolo\nREGOLE DELL'OPERATORE (PRIORITÀ MASSIMA, rispettale "
                  "ALLA LETTERA anche se "
                  "contraddicono le formule di default come «Cordiali saluti,»; se una regola elenca più "
                  "formule di chiusura, "
                  "scegline UNA e usala come ultima riga del body):\n- Firma come Marta\n- Niente "
                  "prezzi\n\n- Rispondi SOLO con "
                  "JSON: {\"subject\": \"...\", \"body\": \"...\"}"));
  EXPECT_TRUE(
      prompt_with({}).ends_with("- Subject: 4-9 parole, minuscolo\n- Rispondi SOLO con JSON: {\"subject\": "
                                "\"...\", \"body\": \"...\"}"));
}

TEST(UserPrompt, ReviewerFeedbackGoesFirstAndOnlyTheDataBlockIsSearched) {
  UserPromptOptions o;
  // The feedback repeats the opening words of the closing JSON instruction. A search for those
  // words over the whole prompt would stop here, at the top, and place the rules inside the
  // feedback.
  o.feedback = "- Rispondi SOLO con JSON: no";
  o.operator_rules = {"R"};
  o.sender_first_name = "Marta";
  const std::string p = prompt_with({}, o);
  EXPECT_TRUE(
      p.starts_with("ISTRUZIONE REVISORE (PRIORITÀ ASSOLUTA — leggi prima di tutto il resto):\n- Rispondi "
                    "SOLO con JSON: no\n\nRiscrivi"));
  EXPECT_TRUE(contains(p, "della versione precedente.\n\nIDENTITÀ MITTENTE"));
  EXPECT_TRUE(contains(p, "- R\n\n- Rispondi SOLO con JSON: {\"subject\""));
}

// The code takes the place of the language name in both sentences, so an unlisted language still
// gives a complete instruction.
TEST(UserPrompt, UnknownLanguageCodeStandsForItsName) {
  UserPromptOptions o;
  o.target_language = "xx";
  EXPECT_TRUE(contains(prompt_with({}, o),
                       "LINGUA DELLA MAIL: xx (codice ISO 639-1: xx).\nScrivi l'intera mail in xx. Saluto"));
}

TEST(UserPrompt, ViewFailuresReachTheCaller) {
  struct Broken final : ResearchView {
    std::string company_summary() const override { return {}; }
    std::optional<std::string> inferred_role() const override { return {}; }
    // Low enough to call for the warning, whose text lists the flags, so the builder needs the
    // accessor that throws.
    std::optional<std::int64_t> reliability_score() const override { return 10; }
    std::vector<std::string> signals_list() const override { return {}; }
    std::vector<std::string> sources_list() const override { return {}; }
    std::vector<std::string> flags_list() const override { throw std::runtime_error("bad JSON"); }
    std::vector<boost::json::object> facts_list() const override { return {}; }
  };
  // The exception must pass through the builder unchanged; a prompt made from half-read research
  // would hide the failure.
  EXPECT_THROW(build_user_prompt(elio(), Broken{}, campaign(""), {.now = utc(2026, 1, 1, 9, 0)}),
               std::runtime_error);
}

// --- time of day ---

struct HourCase {
  int hour;
  const char* fascia;
};

class TimeGreetingTest : public ::testing::TestWithParam<HourCase> {};

TEST_P(TimeGreetingTest, Band) {
  EXPECT_EQ(time_greeting_for_hour(GetParam().hour).fascia, GetParam().fascia);
  // January in Rome is UTC+1.
  EXPECT_EQ(time_greeting(utc(2026, 1, 15, (GetParam().hour + 23) % 24, 59), "Europe/Rome").fascia,
            time_greeting_for_hour(GetParam().hour).fascia);
}

// The hours stand in pairs around the borders: 4 and 5, 13 and 14, 17 and 18. The evening band
// wraps past midnight, so 23, 0 and 4 all belong to it.
INSTANTIATE_TEST_SUITE_P(Hours, TimeGreetingTest,
                         ::testing::Values(HourCase{4, "sera"}, HourCase{5, "mattina"},
                                           HourCase{13, "mattina"}, HourCase{14, "pomeriggio"},
                                           HourCase{17, "pomeriggio"}, HourCase{18, "sera"},
                                           HourCase{0, "sera"}, HourCase{23, "sera"}),
                         [](const auto& info) { return "h" + std::to_string(info.param.hour); });

TEST(TimeGreeting, GreetingsAndZones) {
  EXPECT_EQ(time_greeting_for_hour(9), (TimeGreeting{"mattina", "Buongiorno"}));
  EXPECT_EQ(time_greeting_for_hour(15), (TimeGreeting{"pomeriggio", "Buon pomeriggio"}));
  EXPECT_EQ(time_greeting_for_hour(20), (TimeGreeting{"sera", "Buonasera"}));
  const Instant noon_utc = utc(2026, 7, 1, 12, 0);  // 14:00 in Rome (summer), 08:00 in New York
  EXPECT_EQ(time_greeting(noon_utc, "Europe/Rome").fascia, "pomeriggio");
  EXPECT_EQ(time_greeting(noon_utc, "America/New_York").fascia, "mattina");
  // An unknown or empty zone falls back to Rome and not to UTC: 12:00 would be morning, while
  // 14:00 in Rome is afternoon.
  EXPECT_EQ(time_greeting(noon_utc, "Not/AZone").fascia, "pomeriggio");
  EXPECT_EQ(time_greeting(noon_utc, "").fascia, "pomeriggio");
}

// --- rules block ---

TEST(RulesBlock, Shapes) {
  EXPECT_EQ(format_rules_block({}, {}), "");
  // Rules are copied as given, neither trimmed nor merged: " a " keeps its spaces, which gives two
  // after the dash, and "a" still gets its own line.
  EXPECT_EQ(format_rules_block({" a ", "a"}, {}),
            "REGOLE DI SCRITTURA (rispettale tutte, insieme alle REGOLE ASSOLUTE qui sopra):\n-  a \n- a");
  const std::string operator_only = format_rules_block({}, {"x"});
  EXPECT_TRUE(operator_only.starts_with("REGOLE DELL'OPERATORE (PRIORITÀ MASSIMA): l'operatore ha scritto"));
  EXPECT_TRUE(operator_only.ends_with("subject 4-9 parole), che restano sempre valide.\n- x"));
  // With both lists the writing rules come first and a blank line separates the blocks. The text
  // ends at the last rule, without a line break.
  const std::string both = format_rules_block({"d"}, {"o"});
  EXPECT_TRUE(
      both.starts_with("REGOLE DI SCRITTURA (rispettale tutte, insieme alle REGOLE ASSOLUTE qui sopra):\n- "
                       "d\n\nREGOLE DELL'OPERATORE (PRIORITÀ MASSIMA): "));
  EXPECT_TRUE(both.ends_with("\n- o"));
}

}  // namespace
}  // namespace vokmar::core::drafts::generation
