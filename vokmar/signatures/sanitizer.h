#pragma once
// Cleaning of a formatted (HTML) signature before it is stored.
//
// This is the strict interim cleaner: it keeps the text of the signature and drops every tag,
// comment and declaration, script and style elements with their content. A '<' or '>' that is
// not part of a tag is written as "&lt;" / "&gt;", so the result never holds markup. The
// allow-list cleaner of the signatures area will take its place behind the same function.

#include <string>
#include <string_view>

namespace vokmar::signatures {

// "" for an empty or white-space-only input, and for one that holds nothing but white space
// once cleaned. Never throws for text input.
std::string sanitize_signature_html(std::string_view raw);

}  // namespace vokmar::signatures
