#pragma once
// Prompt texts, by file name. The packaged build reads the texts compiled into the program;
// a source checkout reads vokmar/prompts/<name> as UTF-8.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vokmar::core::llm {

// Directory of the prompt files in a source checkout (symbolic links resolved).
std::filesystem::path prompts_dir();
// The prompt text. Packaged: LookupError for an unknown name. Checkout: OSError for a missing file.
std::string read_prompt(std::string_view name);
// The texts compiled into the program (generated at build time).
const std::map<std::string, std::string>& embedded_prompts();

}  // namespace vokmar::core::llm
