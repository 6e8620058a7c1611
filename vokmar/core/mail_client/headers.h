#pragma once
// Header values of a received message as the mail client shows them: unstructured text with
// its encoded words decoded, the sender's name and address, the addresses of a list, the date in
// ISO 8601 UTC. Tolerant: no input makes them fail; at worst a field comes out empty (or, for
// decode_mime_header, undecoded).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/text/rfc2047.h"

namespace vokmar::core::mail_client {

// Encoded words decoded, each word's bytes read in the first charset of: its declared one, UTF-8,
// Latin-1 (each strictly); the text between words read as UTF-8, else Latin-1. Blanks between two
// adjacent words go; nothing is trimmed. A word whose B text does not decode gives back the whole
// value as it stands (as UTF-8, else Latin-1).
std::string decode_mime_header(std::optional<std::string_view> value);

// Bytes as text: UTF-8 when they are valid UTF-8, else Latin-1 (which maps every byte).
std::string bytes_as_text(std::string_view bytes);

// One mailbox: (display name decoded by `decode_name` and trimmed, address trimmed); two empty
// texts when the value is not exactly one mailbox. Names are split off before they are decoded.
std::pair<std::string, std::string> parse_address(std::optional<std::string_view> value);
// The same with another decoder of the name and without trimming (the Gmail reading).
std::pair<std::string, std::string> parse_mailbox_raw_name(std::string_view value);

// The addresses of an address list, in order, display names dropped, empty ones left out.
std::vector<std::string> parse_address_list(std::optional<std::string_view> value);

// The Date header as "YYYY-MM-DDTHH:MM:SS+00:00"; no zone or -0000: the wall clock taken as UTC;
// empty when it cannot be read, holds invalid fields, or its UTC year leaves 1..9999.
std::string parse_date_iso(std::optional<std::string_view> value);

}  // namespace vokmar::core::mail_client
