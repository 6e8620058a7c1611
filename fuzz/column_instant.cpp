// The reading of an instant column, on any text: never fails, and what it reads is written and
// read back as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <date/date.h>

#include "vokmar/core/column_instant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = vokmar::core::parse_column_instant(text);
  if (!read) return 0;
  // The stored form has four digits of year: the round trip is asked of the years it can hold.
  const auto day = date::floor<date::days>(read->instant());
  const int year = static_cast<int>(date::year_month_day{day}.year());
  if (year < 1 || year > 9998) return 0;
  const auto again = vokmar::core::parse_column_instant(vokmar::core::format_stored_instant(read->instant()));
  if (!again || again->instant() != read->instant()) std::abort();
  return 0;
}
