#pragma once
// Reading an instant column whatever form it holds.

#include <optional>
#include <string_view>

#include "vokmar/core/time.h"

namespace vokmar::core {

// Every form an instant column may hold: the stored forms of parse_stored_instant, or one of them
// followed by "Z" or an offset "+HH:MM" / "-HH:MM" (written by an older release or by hand), read
// as the naive UTC value of the same instant. None when malformed.
std::optional<DateTime> parse_column_instant(std::string_view text);

}  // namespace vokmar::core
