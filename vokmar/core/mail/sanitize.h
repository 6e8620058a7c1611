#pragma once
// Cleaning of HTML written by an operator (signatures, rich mail bodies) before it is stored or
// put into a mail.
//
// This is the strict interim cleaner: it keeps the text and drops every tag, comment and
// declaration, script and style elements with their content. A '<' or '>' that is not part of a
// tag is written as "&lt;" / "&gt;", so the result never holds markup.

#include <string>
#include <string_view>

namespace vokmar::core::mail {

// "" for an empty or white-space-only input, and for one that holds nothing but white space
// once cleaned. Never throws for text input.
std::string sanitize_signature_html(std::string_view raw);

}  // namespace vokmar::core::mail
