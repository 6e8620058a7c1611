#include "vokmar/files/stored_name.h"

namespace vokmar::files {

std::string bounded_suffix(std::string_view suffix) {
  if (suffix.size() <= MAX_STORED_SUFFIX_BYTES) return std::string(suffix);
  std::size_t cut = MAX_STORED_SUFFIX_BYTES;
  // Never end inside a character: step back over continuation bytes to the start of the one cut.
  while (cut > 0 && (static_cast<unsigned char>(suffix[cut]) & 0xC0) == 0x80) --cut;
  return std::string(suffix.substr(0, cut));
}

}  // namespace vokmar::files
