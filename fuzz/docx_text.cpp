// Text of DOCX briefs (zip archive + WordprocessingML).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vokmar/briefs/docx_text.h"
#include "vokmar/briefs/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)vokmar::briefs::extract_docx(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vokmar::briefs::DocumentReadError&) {
  }
  return 0;
}
