#pragma once
// Python-compatible text helpers over UTF-8 strings (code points, Unicode white space, repr).

#include <string>
#include <string_view>

namespace vokmar::core::text {

// Python's repr() of a text: single quotes unless it holds a single quote and no double quote;
// backslash escapes for the quote, backslash and non-printable code points.
std::string py_repr(std::string_view utf8);

}  // namespace vokmar::core::text
