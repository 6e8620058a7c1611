#pragma once
// Whether a prospect's e-mail address is usable, judged by its form alone (no DNS lookup, no
// mailbox probe), and its normalised form: the key under which prospects are matched.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::ingestion {

// Trims the text of Unicode white space, lower-cases it (full mapping, local part included) and
// validates it as an internationalised address:
// - the local part is a dot-atom (RFC 5322 atext, extended to non-ASCII characters); quoted
//   local parts, display names with angle brackets and bracketed address literals are refused;
// - no white space, control, format, surrogate, private-use or unassigned code point anywhere,
//   and no combining mark at the start of the local part or of the domain;
// - the domain is a host name of at least two labels, mapped and checked per UTS #46 and
//   IDNA 2008, whose ASCII form ends with a letter and is neither a special-use name (arpa,
//   invalid, local, localhost, onion, test) nor below one;
// - the domain at most 253 characters and each label at most 63 in ASCII form; the address at
//   most 254 octets of UTF-8 as given, as normalised and with the ASCII domain.
// Returns the local part in NFC, "@", and the domain in its Unicode form (A-labels decoded), or
// nothing when the text is empty or not a usable address. A refusal never throws; running out of
// memory does.
std::optional<std::string> validate_email_address(std::string_view email);

}  // namespace vokmar::core::ingestion
