/*
 * Checks, in a source checkout, that read_prompt returns the exact bytes of a file and that the
 * embedded map holds the same bytes.
 */
#include "vokmar/core/llm/prompts.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vokmar/core/errors.h"

namespace vokmar::core::llm {
namespace {

TEST(Prompts, CheckoutReadsTheFileAndEmbeddedCopyMatches) {
  std::ifstream in(prompts_dir() / "loader_check.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that could not be opened also leaves the buffer empty and stops here.
  ASSERT_FALSE(ss.str().empty());
  EXPECT_EQ(read_prompt("loader_check.txt"), ss.str());
  ASSERT_TRUE(embedded_prompts().count("loader_check.txt"));
  EXPECT_EQ(embedded_prompts().at("loader_check.txt"), ss.str());
  EXPECT_THROW(read_prompt("no_such_prompt.txt"), OSError);
}

}  // namespace
}  // namespace vokmar::core::llm
