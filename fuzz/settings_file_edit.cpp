// The settings editor's reading and rewriting of a settings file, on any text: a rewrite keeps
// the new values readable, in the form the settings loader reads back as the value, and a second
// identical rewrite changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vokmar/config/env_file.h"
#include "vokmar/core/settings_file/env_lines.h"
#include "vokmar/core/text/text.h"

namespace sf = vokmar::core::settings_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!vokmar::core::text::is_valid_utf8(input)) return 0;
  // The first line (up to a line feed) is a value to write, the rest the file.
  const std::size_t cut = input.find('\n');
  const std::string_view value_text = cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
  const std::string_view file = cut == std::string_view::npos ? input : input.substr(cut + 1);
  for (const auto& [key, entry] : sf::read_entries(file)) (void)sf::unquote_value(entry);
  (void)sf::mask(value_text);
  const std::string value(vokmar::core::text::strip(value_text));
  if (sf::has_line_boundary(value)) return 0;
  const std::string written = sf::quote_value(value);
  if (sf::unquote_value(written) != value) std::abort();
  const sf::Updates updates = {{"GMAIL_CLIENT_ID", written}, {"SEND_DAYS", "1,2"}};
  const std::string once = sf::merge(file, updates);
  const auto entries = sf::read_entries(once);
  if (entries.at("GMAIL_CLIENT_ID") != written || entries.at("SEND_DAYS") != "1,2") std::abort();
  if (sf::merge(once, updates) != once) std::abort();
  // Alone in a file, the written entry reads back as the value unless it holds a reference.
  if (value.find("${") == std::string::npos && !sf::ends_unquotable(value)) {
    const auto loaded = vokmar::parse_env_text("K=" + written + "\n", nullptr).values;
    if (loaded.at("K") != value) std::abort();
  }
  return 0;
}
