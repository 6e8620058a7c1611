#pragma once
// The links of a campaign mail as its recipient sees them, so that a click is followed only to an
// address the mail itself offered. Pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::mail {

// An absolute http or https address: the scheme in any ASCII case, then "//" and a host that does
// not start with "/" or "\" (which a browser would read as yet another slash).
bool is_web_address(std::string_view url);

// The web addresses written in plain text: each starts at "http://" or "https://" (any case) at
// the start of the text, after white space or after an opening "(", "[", "<", '"' or "'", and runs
// to the next white space. Besides the whole run, each of its forms without the closing
// punctuation at its end (".", ",", ";", ":", "!", "?", ")", "]", ">", '"', "'") counts, one
// character after the other, so that a sentence's full stop or a closing bracket is no part of a
// link.
std::vector<std::string> plain_text_links(std::string_view text);

// Whether `target` is, as a whole string, a link of the mail whose bodies were made from the plain
// `body` and the operator's rich `body_html` (sent through the operator's HTML policy when it is
// not blank): a web address that is the href of a link of the cleaned HTML (character references
// decoded), or one of plain_text_links of `body`. Prefixes, relative and protocol-relative
// addresses, other schemes and links the cleaning removed are not.
bool is_link_of_sent_mail(std::string_view target, std::string_view body, std::string_view body_html);

}  // namespace vokmar::core::mail
