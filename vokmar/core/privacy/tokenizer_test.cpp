/*
 * Tests the tokenizer at three levels: fixed tables and shared fixture cases with exact expected
 * output, a comparison with plain regular expressions built from boundary_pattern, and a random
 * run of the whole tokenize and detokenize path. substitute_by_regex and found_by_regex restate
 * the matching rules without the fast matcher, so they act as an independent reference for it.
 * leak_of turns the leak exception into a string, which lets a test compare "no leak" and a given
 * message in the same way. The random tests use fixed seeds, so a failure can be reproduced.
 */
#include "vokmar/core/privacy/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/privacy_fixture.h"
#include "vokmar/core/privacy/detokenizer.h"
#include "vokmar/core/privacy/errors.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::privacy {
namespace {

using vokmar::testing::fixture_string;
using vokmar::testing::privacy_fixture;

// Gives the leak message, or an empty string when the check passes. Other exceptions are not
// caught and fail the test.
std::string leak_of(const std::string& tokenized, const TokenMap& map) {
  try {
    Tokenizer::assert_no_leak(tokenized, map);
  } catch (const RealDataLeakError& e) {
    return e.what();
  }
  return "";
}

// The rules as written, one case-insensitive regular expression per value, on the whole text.
std::string substitute_by_regex(std::string text, const TokenMap& map) {
  std::vector<std::size_t> order(map.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Has to give the same order as substitute(): longest first, with ties left in map order by the
  // stable sort.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return text::length(map[a].second) > text::length(map[b].second);
  });
  for (std::size_t i : order) {
    text::regex::Regex re(Tokenizer::boundary_pattern(map[i].second), text::regex::kIgnoreCase);
    // Rewrites the text on each pass, so later patterns also see the placeholders already
    // inserted. The result can stand as a reference only while no value matches inside a
    // placeholder.
    text = re.sub(text, [&](const text::regex::Match&) { return map[i].first; });
  }
  return text;
}

// The leak check for a single value, done with a regex: blank the placeholders, then search for
// the value between boundaries.
bool found_by_regex(std::string_view tokenized, std::string_view value) {
  std::string blanked =
      any_placeholder_re().sub(tokenized, [](const text::regex::Match&) { return std::string(" "); });
  return text::regex::Regex(Tokenizer::boundary_pattern(value), text::regex::kIgnoreCase)
      .search(blanked)
      .has_value();
}

TEST(TokenizerSubstitution, MatchesPythonOnTheSharedTexts) {
  const auto& texts = privacy_fixture().at("texts").as_array();
  for (const auto& item : privacy_fixture().at("substitutions").as_array()) {
    const auto& c = item.as_object();
    // Cases refer to their text by index, so several can share one.
    std::string text = fixture_string(texts[static_cast<std::size_t>(c.at("text").as_int64())]);
    TokenMap map;
    // The fixture holds the map as a list of pairs because order matters for ties and for the leak
    // reported.
    for (const auto& kv : c.at("token_map").as_array()) {
      map.emplace_back(fixture_string(kv.as_array()[0]), fixture_string(kv.as_array()[1]));
    }
    std::string tokenized = Tokenizer::substitute(text, map);
    EXPECT_EQ(tokenized, fixture_string(c.at("tokenized"))) << text;
    // A null leak becomes the empty string, which is what leak_of gives when nothing is found.
    std::string leak = c.at("leak").is_null() ? "" : real_data_leak_message(fixture_string(c.at("leak")));
    EXPECT_EQ(leak_of(tokenized, map), leak) << text;
  }
}

TEST(TokenizerSubstitution, BoundaryPatternEscapesTheValue) {
  // The space is escaped as well, as Python's re.escape does.
  EXPECT_EQ(Tokenizer::boundary_pattern("Acme S.r.l."), R"((?<!\w)Acme\ S\.r\.l\.(?!\w))");
  EXPECT_EQ(Tokenizer::boundary_pattern("a+b(c)"), R"((?<!\w)a\+b\(c\)(?!\w))");
}

// The name becomes part of the generated test name, so it must be unique and made of letters,
// digits and underscores.
struct SubstituteCase {
  const char* name;
  TokenMap map;
  std::string text;
  std::string tokenized;
};

// Digits and underscores count as word characters, so "Ann2" and "_Ann" stay while "Ann." is
// replaced. In "Beta S.r.l.." the value takes its own final dot and leaves the second one. The
// brace case needs the "}" value to replace the brace in the text but not those of the "{{X1}}"
// put in place before it.
const SubstituteCase kSubstituteCases[] = {
    {"one_word_name_takes_first_key",
     {{"{{P_FIRST}}", "Anna"}, {"{{P_FULL}}", "Anna"}},
     "Ciao Anna",
     "Ciao {{P_FIRST}}"},
    {"full_name_before_parts",
     {{"{{P_FIRST}}", "Mario"}, {"{{P_LAST}}", "Rossi"}, {"{{P_FULL}}", "Mario Rossi"}},
     "Mario Rossi; Mario; Rossi",
     "{{P_FULL}}; {{P_FIRST}}; {{P_LAST}}"},
    {"inside_longer_word_kept",
     {{"{{P_FIRST}}", "Ann"}},
     "Anna Ann2 _Ann Ann_ Ann.",
     "Anna Ann2 _Ann Ann_ {{P_FIRST}}."},
    {"company_suffix_whole",
     {{"{{P_COMPANY}}", "Beta S.r.l."}},
     "Beta S.r.l.. Beta S.r.l.\nBeta S.r.l.",
     "{{P_COMPANY}}. {{P_COMPANY}}\n{{P_COMPANY}}"},
    {"one_character_value", {{"{{X1}}", "a"}}, "a A ab b a", "{{X1}} {{X1}} ab b {{X1}}"},
    {"email_before_domain",
     {{"{{P_EMAIL}}", "m.r@ditta.it"}, {"{{P_DOMAIN}}", "ditta.it"}},
     "scrivi a m.r@ditta.it o visita ditta.it",
     "scrivi a {{P_EMAIL}} o visita {{P_DOMAIN}}"},
    // A value never matches inside a placeholder another value has put in place.
    {"value_equal_to_a_placeholder_name",
     {{"{{X1}}", "Widget"}, {"{{X2}}", "x1"}},
     "Widget e x1",
     "{{X1}} e {{X2}}"},
    {"brace_value", {{"{{X1}}", "Rossi"}, {"{{X2}}", "}"}}, "Rossi }", "{{X1}} {{X2}}"},
    {"placeholder_name_value",
     {{"{{P_FIRST}}", "Luca"}, {"{{X1}}", "p_first"}},
     "Luca P_FIRST",
     "{{P_FIRST}} {{X1}}"},
    {"empty_map", {}, "Mario Rossi", "Mario Rossi"},
    {"empty_text", {{"{{X1}}", "a"}}, "", ""},
    {"invalid_utf8_kept", {{"{{X1}}", "Rossi"}}, "\xff Rossi \xc3", "\xff {{X1}} \xc3"},
};

class TokenizerSubstitute : public ::testing::TestWithParam<SubstituteCase> {};

TEST_P(TokenizerSubstitute, ReplacesWholeValues) {
  const auto& c = GetParam();
  std::string tokenized = Tokenizer::substitute(c.text, c.map);
  EXPECT_EQ(tokenized, c.tokenized);
  EXPECT_EQ(leak_of(tokenized, c.map), "");
  // The round trip is left out for the empty map and for the case with invalid UTF-8.
  if (!c.map.empty() && c.text.find('\xff') == std::string::npos) {
    TokenizationContext context{tokenized, c.map};
    // Compared in lower case because the map holds one spelling per value: "a A" becomes "{{X1}}
    // {{X1}}" and comes back as "a a".
    EXPECT_EQ(text::lower(Detokenizer().detokenize(tokenized, context)), text::lower(c.text));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TokenizerSubstitute, ::testing::ValuesIn(kSubstituteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizerLeakCheck, NamesTheFirstSurvivingPlaceholderNeverTheValue) {
  TokenMap map = {{"{{P_FIRST}}", "Anna"}, {"{{X1}}", "Segreto"}, {"{{X2}}", "Prezzo"}};
  // "Prezzo" comes first in the text, but X1 comes first in the map, so X1 is named. The
  // lower-case "segreto" also shows that the check ignores case.
  std::string message = leak_of("testo con Prezzo e segreto", map);
  EXPECT_EQ(
      message,
      "Valore reale del placeholder {{X1}} ancora presente nel prompt tokenizzato: pipeline interrotta per "
      "non esporre dati personali al modello esterno.");
  EXPECT_EQ(message.find("Segreto"), std::string::npos);
  // Placeholders are blanked first, so a term spelled like a placeholder name raises nothing.
  EXPECT_EQ(leak_of("{{X1}} {{P_FIRST}}", {{"{{X1}}", "x1"}, {"{{X2}}", "P_FIRST"}}), "");
  // Joined to a word character is no occurrence.
  EXPECT_EQ(leak_of("Annarita Anna_B", map), "");
}

TEST(TokenizerTokenize, EmptyInputsGiveAnEmptyMap) {
  TokenizationContext c = Tokenizer().tokenize("Testo qualsiasi", {}, {});
  EXPECT_EQ(c.tokenized_text, "Testo qualsiasi");
  EXPECT_TRUE(c.token_map.empty());
  EXPECT_EQ(c.version, "1");
  EXPECT_EQ(c.to_string(), "TokenizationContext(version=1, placeholders=0)");
  // The braces set full_name alone; the other prospect fields stay empty. An empty text must stay
  // empty even though the map has entries.
  EXPECT_EQ(Tokenizer().tokenize("", {"Mario Rossi"}, {}).tokenized_text, "");
}

TEST(TokenizerTokenize, WholePromptAndContext) {
  // The untidy spacing is deliberate. "De" is a particle, so the name splits into "Maria" and "De
  // Luca", while P_FULL keeps its inner double space. The prompt has a single space there, so the
  // full name does not match and the two parts are replaced separately.
  ProspectView prospect{"  Maria  De Luca ", " Acme S.r.l. ", std::string(" CTO "), " maria@acme.it ",
                        "Meccanica"};
  CampaignView campaign{"Fiera 2026", "Stand B12"};
  TokenizationContext c = Tokenizer().tokenize(
      "Gentile Maria De Luca (maria@acme.it), CTO di Acme S.r.l. nel settore meccanica, visita acme.it e lo "
      "Stand B12 di Fiera 2026. Noi di Omega Spa, omega.it, \"Qualità prima\". Prezzo Widget!",
      prospect, campaign, {"Widget!", " ", "ACME S.R.L.", "widget!"}, "Omega Spa", "omega.it",
      "Qualità prima");
  EXPECT_EQ(
      c.tokenized_text,
      "Gentile {{P_FIRST}} {{P_LAST}} ({{P_EMAIL}}), {{P_ROLE}} di {{P_COMPANY}} nel settore {{P_INDUSTRY}}, "
      "visita {{P_DOMAIN}} e lo {{C_EVENT}} di {{C_CAMPAIGN}}. Noi di {{S_COMPANY}}, {{S_DOMAIN}}, "
      "\"{{S_TAGLINE}}\". Prezzo {{X1}}");
  // Thirteen base values plus one custom term. The blank term is dropped, "ACME S.R.L." equals the
  // company ignoring case, and "widget!" repeats "Widget!".
  EXPECT_EQ(c.token_map.size(), 14u);
  EXPECT_EQ(c.token_map[2], (std::pair<std::string, std::string>{"{{P_FULL}}", "Maria  De Luca"}));
  EXPECT_EQ(c.token_map.back(), (std::pair<std::string, std::string>{"{{X1}}", "Widget!"}));
  EXPECT_EQ(c.to_string(), "TokenizationContext(version=1, placeholders=14)");
}

TEST(TokenizerTokenize, LeakStopsTheCall) {
  ProspectView prospect{"", "Acme S.r.l.", std::nullopt, "", ""};
  CampaignView campaign{"", "Roma"};
  try {
    // The company is followed directly by the "R" of Roma, a word character, so it is not
    // replaced. Roma follows a dot and is replaced. Once that placeholder is blanked to a space,
    // the company stands at a boundary and the check finds it.
    Tokenizer().tokenize("Acme S.r.l.Roma", prospect, campaign);
    FAIL() << "expected a leak";
  } catch (const RealDataLeakError& e) {
    EXPECT_EQ(std::string(e.what()), real_data_leak_message("{{P_COMPANY}}"));
  }
}

// Of the sender values this table covers the company; domain and tagline stay at their empty
// defaults.
struct MapCase {
  const char* name;
  ProspectView prospect;
  CampaignView campaign;
  std::vector<std::string> terms;
  std::string sender_company;
  TokenMap map;
};

// Shows which inputs produce an entry. "N/A" as company gives none, just like a blank role. Equal
// base values keep separate entries: "Rossi" appears under four keys, and substitution would use
// P_LAST, the first of them.
const MapCase kMapCases[] = {
    {"one_word_name", {"Anna"}, {}, {}, "", {{"{{P_FIRST}}", "Anna"}, {"{{P_FULL}}", "Anna"}}},
    {"particle_any_case",
     {"Maria DELLA Valle"},
     {},
     {},
     "",
     {{"{{P_FIRST}}", "Maria"}, {"{{P_LAST}}", "DELLA Valle"}, {"{{P_FULL}}", "Maria DELLA Valle"}}},
    {"no_company_word", {"", "N/A", std::nullopt, "", ""}, {}, {}, "", {}},
    {"blank_role_and_sender", {"", "", std::string("  "), "", ""}, {}, {}, "  ", {}},
    {"terms_numbered_without_gaps",
     {"", "Acme", std::nullopt, "", ""},
     {},
     {"acme", " Widget ", "", "WIDGET", "Prezzo"},
     "",
     {{"{{P_COMPANY}}", "Acme"}, {"{{X1}}", "Widget"}, {"{{X2}}", "Prezzo"}}},
    {"two_at_signs",
     {"", "", std::nullopt, "a@b@c.it", ""},
     {},
     {},
     "",
     {{"{{P_EMAIL}}", "a@b@c.it"}, {"{{P_DOMAIN}}", "b@c.it"}}},
    {"equal_base_values_kept",
     {"Mario Rossi", "Rossi", std::nullopt, "", ""},
     {"Rossi", ""},
     {},
     "Rossi",
     {{"{{P_FIRST}}", "Mario"},
      {"{{P_LAST}}", "Rossi"},
      {"{{P_FULL}}", "Mario Rossi"},
      {"{{P_COMPANY}}", "Rossi"},
      {"{{C_CAMPAIGN}}", "Rossi"},
      {"{{S_COMPANY}}", "Rossi"}}},
};

class TokenMapBuild : public ::testing::TestWithParam<MapCase> {};

TEST_P(TokenMapBuild, EntriesInOrder) {
  const auto& c = GetParam();
  // Compares whole vectors, so a wrong order fails as well as a wrong value.
  EXPECT_EQ(Tokenizer::build_token_map(c.prospect, c.campaign, c.terms, c.sender_company), c.map);
}

INSTANTIATE_TEST_SUITE_P(Table, TokenMapBuild, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizerHelpers, SplitNameAndEmailDomain) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_name("   "), (P{"", ""}));
  EXPECT_EQ(split_name("Anna"), (P{"Anna", ""}));
  EXPECT_EQ(split_name(" Mario  Rossi "), (P{"Mario", "Rossi"}));
  // The repeated space inside the surname shrinks to one, because the words are split and joined
  // again.
  EXPECT_EQ(split_name("Luca de  Santis Neri"), (P{"Luca", "de Santis Neri"}));
  EXPECT_EQ(split_name("Giovanni Mc Donald"), (P{"Giovanni", "Mc Donald"}));
  EXPECT_EQ(split_name("Maria Grazia Rossi"), (P{"Maria Grazia", "Rossi"}));
  EXPECT_EQ(email_domain("mario.rossi"), "");
  // The domain is trimmed but keeps its case.
  EXPECT_EQ(email_domain("a@ Ditta.IT "), "Ditta.IT");
  EXPECT_EQ(email_domain("a@b@c"), "b@c");
}

// The fast matcher against one case-insensitive regular expression per value.
TEST(TokenizerSubstitution, AgreesWithRegexPerValue) {
  // Mixes word characters, punctuation, blanks and non-ASCII letters in several cases to stress
  // boundaries and case folding. It has no braces and no "x", and the "2" in "{{X2}}" follows a
  // word character, so no value can match inside a placeholder and mislead the regex reference.
  const std::vector<std::string> pool = {
      "Anna",  "anna", "ANNA", "Rossi", "rossi", "De", "de", "S.r.l.", ".", "-",   "'", "à",  "Città",
      "città", "ЛЕВ",  "лев",  "2",     "_",     " ",  "  ", "\n",     "!", "Bo!", "é", "aa", "a"};
  std::uint64_t state = 42;
  auto next = [&](std::size_t n) {
    // A linear congruential step; unsigned overflow wraps by definition, so the sequence is the
    // same on every platform.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Uses the upper bits, since the low bits of such a generator repeat after short cycles.
    return static_cast<std::size_t>((state >> 33) % n);
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Pieces are joined without a separator, so "Anna" and "2" can form "Anna2", where the name
    // must stay. The count n is drawn once, in the loop header.
    for (std::size_t i = 0, n = next(20); i < n; ++i) text += pool[next(pool.size())];
    TokenMap map;
    for (std::size_t i = 0, n = 1 + next(5); i < n; ++i) {
      std::string value;
      for (std::size_t k = 0, m = 1 + next(3); k < m; ++k) value += pool[next(pool.size())];
      // Blank values are skipped, as build_token_map would leave them out. Repeated values do
      // stay, which exercises ties.
      if (text::strip(value).empty()) continue;
      map.emplace_back(custom_token(map.size() + 1), value);
    }
    ASSERT_EQ(Tokenizer::substitute(text, map), substitute_by_regex(text, map)) << text::py_repr(text);
  }
}

// Random texts with random private terms: tokenizing either raises a leak that is real or gives a
// text where no term survives, and detokenizing gives the original back.
TEST(TokenizerFuzz, NoTermSurvivesAndRoundTripRestores) {
  // Besides names from several scripts, the list has braces, "x1", "p_first" and a complete
  // "{{X1}}", so that terms and text collide with placeholder syntax.
  const std::vector<std::string> words = {
      "Mario", "Rossi", "Anna",    "Bianchi",  "della", "Acme", "S.r.l.", "S.p.A.", "Widget",
      "Pro!",  "città", "Forlì",   "Ελλάδα",   "Иван",  "東京", "x1",     "X2",     "p_first",
      "2026",  "3M",    "O'Neill", "Jean-Luc", "€",     "a",    "b",      "{",      "}",
      "{{",    "}}",    "{{X1}}",  "_",        "-",     ".",    "'"};
  // The empty gap glues words together, which takes away boundaries and can provoke real leaks.
  // The space is listed three times to make it more likely.
  const std::vector<std::string> gaps = {" ", " ", " ", "", "\n", ", ", ". ", "\u00a0", "-", "'"};
  std::uint64_t state = 7;
  auto next = [&](std::size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % n);
  };
  auto phrase = [&](std::size_t max_words) {
    std::string out;
    for (std::size_t k = 0, m = 1 + next(max_words); k < m; ++k) {
      if (k > 0) out += gaps[next(gaps.size())];
      out += words[next(words.size())];
    }
    return out;
  };
  auto shout = [](std::string s) {
    // Works byte by byte, so in the default C locale only ASCII letters change: "città" becomes
    // "CITTà". The cast matters because toupper is undefined for negative values other than EOF.
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  int leaks = 0, round_trips = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> terms;
    for (std::size_t i = 0, n = next(8); i < n; ++i) terms.push_back(phrase(3));
    ProspectView prospect{phrase(3), phrase(2), std::nullopt, "", ""};
    std::string text;
    for (std::size_t i = 0, n = next(30); i < n; ++i) {
      if (i > 0) text += gaps[next(gaps.size())];
      // A quarter of the picks aim for a custom term, falling back to a plain word when there are
      // no terms; a quarter insert the full name and the rest a plain word.
      std::size_t pick = next(4);
      if (pick == 0 && !terms.empty()) {
        std::string term = terms[next(terms.size())];
        // About one term in three is upper-cased, so matching has to ignore case.
        text += next(3) == 0 ? shout(term) : term;
      } else if (pick == 1) {
        text += prospect.full_name;
      } else {
        text += words[next(words.size())];
      }
    }
    TokenizationContext context;
    try {
      context = Tokenizer().tokenize(text, prospect, {}, terms);
    } catch (const RealDataLeakError& e) {
      ++leaks;
      // Fails closed for a real reason, and says which placeholder without its value.
      std::string message = e.what();
      // The exception carries nothing but its message, so the map and the substituted text are
      // rebuilt from the same inputs to see what the failed check saw.
      TokenMap map = Tokenizer::build_token_map(prospect, {}, terms);
      std::string tokenized = Tokenizer::substitute(text, map);
      bool named = false;
      for (const auto& [key, value] : map) {
        // Keys are unique, so at most one entry can produce this message.
        if (message == real_data_leak_message(key)) {
          named = true;
          EXPECT_TRUE(found_by_regex(tokenized, value)) << text::py_repr(text);
        }
      }
      EXPECT_TRUE(named) << message;
      continue;
    }
    for (const auto& [key, value] : context.token_map) {
      // Uses the regex and not assert_no_leak, which has already passed and shares its matcher
      // with the substitution.
      ASSERT_FALSE(found_by_regex(context.tokenized_text, value))
          << key << " survives in " << text::py_repr(context.tokenized_text);
    }
    // A text that already held something shaped like "{{X1}}" is left out, since after tokenizing
    // it cannot be told apart from a placeholder put in by the tokenizer.
    if (!any_placeholder_re().search(text)) {
      ++round_trips;
      std::string back = Detokenizer().detokenize(context.tokenized_text, context);
      // Case is ignored because an upper-cased term comes back in the spelling stored in the map.
      ASSERT_EQ(text::lower(back), text::lower(text)) << text::py_repr(text);
    }
  }
  // Guards against a run that passes without testing much, for instance if nearly every round
  // ended in a leak.
  EXPECT_GT(round_trips, 300);
  EXPECT_GT(leaks, 0);  // the failing branch is exercised too
}

}  // namespace
}  // namespace vokmar::core::privacy
