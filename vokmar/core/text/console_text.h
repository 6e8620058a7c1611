#pragma once
// Text for standard output and standard error as the entry writes it: UTF-8 where every byte
// that cannot be written as a character (not part of a valid UTF-8 sequence, such as the raw bytes
// of an argument or a variable that is not UTF-8) becomes "?".

#include <string>
#include <string_view>

namespace vokmar::core::text {

std::string console_text(std::string_view text);

}  // namespace vokmar::core::text
