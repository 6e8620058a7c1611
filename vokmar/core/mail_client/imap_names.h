#pragma once
// IMAP mailbox names as the mail client shows them: the modified UTF-7 of RFC 3501 decoded, one
// LIST answer line read into attributes, delimiter and wire name, and the role of a folder from
// its special-use attribute or its name. Pure and tolerant: no input makes them fail.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vokmar::core::mail_client {

// The display form of a wire name. Each "&...-" section is strict base64 ("," read as "/",
// "=" only as final padding) of strict UTF-16BE; "&-" is "&"; a section that does not decode, and
// an "&" with no "-" after it, are copied as they stand.
std::string decode_modified_utf7(std::string_view name);

struct ListEntry {
  std::set<std::string> flags;  // lower-cased, backslash kept
  std::string delimiter;        // empty for NIL
  std::string name;             // the wire name, IMAP quoting removed
};

// The data of one LIST answer (after "LIST "); none when it is not
// "(flags) SP+ ("delim" | NIL) SP+ name". Bytes above 127 become U+FFFD each.
std::optional<ListEntry> parse_list_line(std::string_view line);

// "inbox" for the whole name INBOX in any case; else the role of a special-use attribute; else the
// role of the last segment's name (trimmed, lower-cased); else "".
std::string role_for(const std::set<std::string>& flags, std::string_view display_name, std::string_view delimiter);

// The rank of a role in the folder list: inbox, sent, drafts, archive, spam, trash, then the rest.
int role_rank(std::string_view role);

}  // namespace vokmar::core::mail_client
