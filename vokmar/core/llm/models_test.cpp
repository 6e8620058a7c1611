/*
 * Checks that the catalogue is complete, that its flags have known texts and that the default
 * model can be selected.
 */
#include "vokmar/core/llm/models.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace vokmar::core::llm {
namespace {

TEST(LlmModelCatalog, SevenDistinctEntriesWithEveryFieldFilled) {
  std::set<std::string_view> ids;
  for (const auto& m : LLM_MODEL_CATALOG) {
    EXPECT_FALSE(m.model_id.empty() || m.label.empty() || m.note.empty());
    ids.insert(m.model_id);
    std::string_view v = bedrock_eu_value(m.bedrock_eu);
    EXPECT_TRUE(v == "si" || v == "no" || v == "da-verificare");
  }
  // The set drops repeated ids, so two entries sharing one would leave 6 here.
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_TRUE(ids.count("openai/gpt-oss-120b:free")) << "the default generation model is selectable";
}

}  // namespace
}  // namespace vokmar::core::llm
