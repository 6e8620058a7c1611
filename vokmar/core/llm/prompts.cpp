/*
 * Fetches a prompt from one of two places: is_frozen() selects the compiled-in map, otherwise the
 * file under prompts_dir() is opened again at each call, with no cache.
 */
#include "vokmar/core/llm/prompts.h"

#include <fstream>
#include <sstream>

#include "vokmar/core/errors.h"
#include "vokmar/core/runtime_env.h"

namespace vokmar::core::llm {

std::filesystem::path prompts_dir() {
  std::filesystem::path dir = std::filesystem::path(VOKMAR_SOURCE_ROOT) / "vokmar" / "prompts";
  std::error_code ec;
  // The error_code overload does not throw for a missing directory; the unresolved path is
  // returned, and read_prompt then names it in its error.
  auto resolved = std::filesystem::canonical(dir, ec);
  return ec ? dir : resolved;
}

std::string read_prompt(std::string_view name) {
  if (is_frozen()) {
    const auto& all = embedded_prompts();
    auto it = all.find(std::string(name));
    if (it == all.end()) throw LookupError("prompt sconosciuto: " + std::string(name));
    return it->second;
  }
  std::filesystem::path file = prompts_dir() / std::string(name);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw OSError("[Errno 2] No such file or directory: '" + file.string() + "'");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vokmar::core::llm
