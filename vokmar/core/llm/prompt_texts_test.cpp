// The shipped prompt texts: each one holds what its callers rely on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::llm {
namespace {

// One prompt file and the literal fragments it must hold. They are matched byte for byte, so case,
// accents and quotes all count.
struct PromptCase {
  std::string name;
  std::vector<std::string> must_contain;
};

class PromptTexts : public ::testing::TestWithParam<PromptCase> {};

// The assertions on the text and on the map's count stop the test early. Without the second, at()
// would throw std::out_of_range for a missing key instead of naming what is wrong.
TEST_P(PromptTexts, ShippedAndEmbeddedWithWhatTheCallersRelyOn) {
  const auto& c = GetParam();
  const std::string text = read_prompt(c.name);
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text::is_valid_utf8(text));
  ASSERT_TRUE(embedded_prompts().count(c.name)) << "compiled into the program";
  EXPECT_EQ(embedded_prompts().at(c.name), text);
  // With start position 0, rfind can match only at offset 0, so this is a starts-with check that
  // does not search the rest of the text.
  EXPECT_EQ(text.rfind("# version: ", 0), 0u) << "first line carries the version";
  for (const auto& needle : c.must_contain) EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

// GoogleTest allows only letters, digits and underscores in the name of a case, so the extension
// is cut: "generation.txt" becomes "generation". Two prompts that differ only in their extension
// would clash.
std::string name_of(const ::testing::TestParamInfo<PromptCase>& info) {
  std::string n = info.param.name.substr(0, info.param.name.find('.'));
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, PromptTexts,
    ::testing::Values(
        PromptCase{"generation.txt",
                   {"{{S_COMPANY}}", "REGOLE ASSOLUTE", "IDENTITÀ MITTENTE", "AZIENDA MITTENTE",
                    "VOCE DELL'OPERATORE", "LINGUA DELLA MAIL", "CAMPAGNA", "REGOLE DELL'OPERATORE",
                    "ISTRUZIONE REVISORE", R"({"subject": "...", "body": "..."})", "doppie graffe"}},
        PromptCase{"offer_relevance.txt",
                   {R"("score")", R"("verdict")", "da 0 a 100", "conservativo", "dieci parole",
                    "senza nomi propri", "doppie graffe", "SOLO con un oggetto JSON"}},
        PromptCase{"research.txt", {"save_research", "Ruolo dichiarato", "IDENTITÀ CONFERMATA DALL'UTENTE"}},
        PromptCase{"research_chat.txt",
                   {R"("reply")", R"("correzione")", R"("istruzione")", "UN SOLO oggetto JSON", "Markdown",
                    "azienda del mittente", "120 parole", "CONTESTO RICERCA"}},
        PromptCase{"assistant.txt", {"Vokmar", "Operatore:"}},
        PromptCase{
            "scout_queries.txt",
            {R"({"queries": [)", "UN SOLO oggetto JSON", "NUMERO DI QUERY RICHIESTE", "QUERY GIÀ GENERATE",
             "PROFILO DEL PROSPECT IDEALE (ICP)", "AZIENDE", "social network", "zona", "Ruolo target"}}),
    name_of);

// Compares the whole first line, so a version change in the prompt must be made here too. A
// carriage return before the newline would stay in the substring and fail the test.
TEST(PromptTexts, GenerationVersionIsTheShippedOne) {
  const std::string text = read_prompt("generation.txt");
  EXPECT_EQ(text.substr(0, text.find('\n')), "# version: 2026-07-29-v11");
}

}  // namespace
}  // namespace vokmar::core::llm
