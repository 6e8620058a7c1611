#pragma once
// What a caller's values must look like before they reach an IMAP command of the mail client,
// and the line endings of a message stored with APPEND. Pure.

#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::mail_client {

// One or more ASCII digits and nothing else (no sign, blank, range, list or line break).
bool is_imap_uid(std::string_view uid);
// A body section number: digits, then any number of "." and digits (2, 1.2, 10.3.1).
bool is_section_number(std::string_view part_id);
// The uids joined by "," in the given order, repetitions kept.
std::string uid_set(const std::vector<std::string>& uids);
// True when the text can stand inside an IMAP quoted string without escapes: printable or
// control ASCII other than NUL, CR, LF, the double quote and the backslash.
bool fits_plain_quoted(std::string_view text);
// Every bare CR, every bare LF and every CRLF written as CRLF.
std::string crlf_line_endings(std::string_view message);

}  // namespace vokmar::core::mail_client
