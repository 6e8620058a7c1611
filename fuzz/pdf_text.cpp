// Text of PDF briefs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vokmar/briefs/errors.h"
#include "vokmar/briefs/pdf_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vokmar::fuzz::silence_logs();
  // A DocumentReadError is an accepted result for unreadable bytes; an exception of another type
  // escapes and ends the run as a crash.
  try {
    (void)vokmar::briefs::extract_pdf(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vokmar::briefs::DocumentReadError&) {
  }
  return 0;
}
