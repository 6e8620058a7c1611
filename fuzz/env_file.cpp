// The reader of KEY=value settings files, on any text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/config/env_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A few names are "set in the environment", so that references to outside variables expand too.
  auto lookup = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return std::string("/home/operator");
    if (name == "A") return std::string("${A}$B");
    return std::nullopt;
  };
  (void)vokmar::parse_env_text(text, lookup);
  return 0;
}
