#pragma once
// The two read-only folders of the mail client that live in no mailbox: the mail the system sent
// from a mailbox ("vokmar:sent", from its send records and drafts) and the replies to it that the
// reply poller recorded ("vokmar:replies", from the reply events and their metadata). They never
// ask a mail server, so they serve every mailbox, also one that cannot be read.
//
// Every operation is blocking (one read-only unit of work): call it on the worker pool. Database
// errors go on to the caller; unreadable reply metadata never does (see parse_metadata).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/core/mail_client/dto.h"
#include "vokmar/models/users.h"

namespace vokmar::mail_client {

inline constexpr std::string_view VOKMAR_FOLDER_SENT = "vokmar:sent";
inline constexpr std::string_view VOKMAR_FOLDER_REPLIES = "vokmar:replies";
inline constexpr std::string_view VOKMAR_FOLDER_SENT_NAME = "Inviate con Vokmar";
inline constexpr std::string_view VOKMAR_FOLDER_REPLIES_NAME = "Risposte ad Vokmar";
// The tracking events that are replies (bounces, opens, clicks and opt-outs are not).
inline constexpr std::string_view REPLY_EVENT_TYPES[] = {"replied", "auto_replied"};
// A stored reply preview of at least this many code points is reported as cut.
inline constexpr std::size_t REPLY_PREVIEW_TRUNCATION_CHARS = 1200;
// How many of a mailbox's newest replies a search examines.
inline constexpr std::int64_t REPLY_SEARCH_SCAN_MAX = 2000;

// True exactly for the two history folder ids, compared as whole, case-sensitive strings: a
// mailbox folder named after the product is still read from the mailbox.
bool is_vokmar_folder(std::string_view folder_id);

// The two folders of the mailbox with their totals counted by the database, the sent folder first.
std::vector<core::mail_client::MailFolder> virtual_folders(const models::SenderAccount& account);

// Stored reply metadata as an object, or none when unreadable: after trimming white space it must
// begin with "{" and be strict JSON (NaN and Infinity refused) holding an object. Never throws.
std::optional<boost::json::object> parse_metadata(std::string_view raw);
// A metadata value as text: a string unchanged, anything else (or a missing key) empty.
std::string metadata_text(const boost::json::object& meta, std::string_view key);

// The search condition's LIKE pattern for a needle (already trimmed and lower-cased): backslashes
// doubled, then "%" and "_" escaped with a backslash, all between two "%"; used with ESCAPE '\'.
std::string sent_search_pattern(std::string_view needle);

using HistoryPage = std::pair<std::vector<core::mail_client::SummaryDTO>, std::int64_t>;

// One page of the sent folder (records with status "sent"), newest first, and the total of the
// records matching the search; `limit` and `offset` are used as passed.
HistoryPage list_sent(const models::SenderAccount& account, std::int64_t limit = 50, std::int64_t offset = 0,
                      std::string_view query = {});
// The sent record of this mailbox with that id and status "sent", or none.
std::optional<core::mail_client::DetailDTO> get_sent_detail(const models::SenderAccount& account,
                                                            const std::string& uid);

// One page of the replies folder and its total. Without a search: paged by the database in the
// order of recording. With one: the REPLY_SEARCH_SCAN_MAX newest replies filtered in memory, the
// total being the matches. Rows with unreadable metadata are skipped and counted in one warning.
// The page is then ordered by the text of its dates, newest first.
HistoryPage list_replies(const models::SenderAccount& account, std::int64_t limit = 50, std::int64_t offset = 0,
                         std::string_view query = {});
// The reply event of this mailbox with that id, or none.
std::optional<core::mail_client::DetailDTO> get_replies_detail(const models::SenderAccount& account,
                                                               const std::string& uid);

}  // namespace vokmar::mail_client
