#pragma once
// Gmail API v1 message resources read into the mail client's records: base64url bodies, encoded
// words of header values, the header list of a part, sender and recipients, the message's date,
// and the walk of the part tree into body text, body HTML and attachments. Also the fixed data of
// the Gmail driver (system labels, folder order, page bound, the refusal of changes).

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/core/mail_client/records.h"

namespace vokmar::core::mail_client::gmail {

struct LabelInfo {
  std::string_view id;
  std::string_view role;
  std::string_view name;
};
// The system labels shown as folders, with their roles and display names.
inline constexpr std::array<LabelInfo, 5> _SYSTEM_LABELS = {{
    {"INBOX", ROLE_INBOX, "Posta in arrivo"},
    {"SENT", ROLE_SENT, "Inviati"},
    {"DRAFT", ROLE_DRAFTS, "Bozze"},
    {"TRASH", ROLE_TRASH, "Cestino"},
    {"SPAM", ROLE_SPAM, "Spam"},
}};
// Rank of a role in the folder list; roles not listed rank 99.
int _role_rank(std::string_view role);
// The system label's entry, or nullptr.
const LabelInfo* _system_label(std::string_view id);

inline constexpr int _MAX_PAGE_SIZE = 500;
inline constexpr std::string_view _UNSUPPORTED_MSG =
    "Azione non disponibile per questo account Gmail: serve lo scope gmail.modify. "
    "Ri-autorizza l'account da Impostazioni per abilitarla.";
// Part nesting the walk follows; deeper parts add neither a body nor an attachment.
inline constexpr int MAX_WALK_DEPTH = 64;

// base64url, padded or not ((-len) mod 4 "=" added); throws core::ValueError for text that does
// not decode (a length one past a multiple of four).
std::string _decode_b64url_bytes(std::string_view data);
// The same bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string _decode_b64url_text(std::string_view data);
// Encoded words decoded in their declared charset and joined with the text between them; the
// value unchanged when it holds no "=?" or anything fails to decode.
std::string _decode_mime_words(std::string_view value);
// Lower-case header name to raw value; the last of several same-named headers wins.
std::map<std::string, std::string> _headers_map(const boost::json::object& payload);
// (decoded display name, address) of one mailbox; two empty texts otherwise.
std::pair<std::string, std::string> _parse_from(std::string_view from_header);
std::vector<std::string> _parse_address_list(std::string_view header_value);
// internalDate (milliseconds, text or number) in ISO 8601 UTC, the fraction only when it is not
// whole seconds; else the Date header's; else empty.
std::string _iso_date(const boost::json::object& msg, const std::map<std::string, std::string>& headers);

struct _BodyAccumulator {
  std::string text;
  std::string html;
  std::vector<MailAttachmentInfo> attachments;
};
// Depth-first walk: per part the first of attachment, first text/plain with data, first
// text/html with data; children always walked. Throws core::ValueError for body data that is not
// base64url.
void _walk_parts(const boost::json::object& payload, _BodyAccumulator& acc);

// The text of a JSON value: a string as it is, an integer as its decimal text, else empty.
std::string json_text(const boost::json::value* v);
// The member, or nullptr when absent.
const boost::json::value* json_field(const boost::json::object& o, std::string_view key);
// An integer member as the driver counts: a number or a decimal text; 0 when absent, null or not
// a number.
std::int64_t json_int(const boost::json::object& o, std::string_view key);

}  // namespace vokmar::core::mail_client::gmail
