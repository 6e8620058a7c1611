#pragma once
// Reader of the KEY=value settings files (.env.defaults, .env).

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vokmar {

struct EnvFileResult {
  // Keys in file order of their last definition; values already expanded.
  // A key written without "=" is absent.
  std::map<std::string, std::string> values;
  // 1-based numbers of the lines skipped because they do not follow the grammar.
  std::vector<std::size_t> skipped_lines;
};

// Parses one file's text. `lookup_env` answers ${NAME} references that the file itself does not
// define (exact letter case); none when the variable is not set.
EnvFileResult parse_env_text(std::string_view text,
                             const std::function<std::optional<std::string>(const std::string&)>& lookup_env);

}  // namespace vokmar
