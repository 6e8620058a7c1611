#include "vokmar/core/text/casefold.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vokmar::core::text {

std::string casefold(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace vokmar::core::text
