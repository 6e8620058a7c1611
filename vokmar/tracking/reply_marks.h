#pragma once
// Where each mailbox's last completed reply check ended, kept in one small JSON file of the data
// root so that answers that came while the application was closed are still read at its next
// start. The file names mailboxes by account id only, and the server and login a mark belongs to
// by a digest, never in clear:
//   {"mailboxes": {"<account id>": {"uid_validity": 7, "last_uid": 1234, "mailbox": "<64 hex>",
//                                   "retries": [{"uid": 1200, "failures": 1, "first_failed_ms": 1700000000000}]},
//                  "<id>": {"history_id": "98765", "mailbox": "<64 hex>", "retries": [{"id": "18c2f", ...}]}}}
// An older entry may hold "newest_internal_ms" instead of "history_id".
// It is replaced whole and atomically; a missing, unreadable or corrupt file reads as no mark at
// all, and an entry of the wrong shape as no mark for that mailbox. Blocking.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "vokmar/core/mail/base.h"

namespace vokmar::tracking {

inline constexpr const char* REPLY_MARKS_FILE = "reply_check_marks.json";

using ReplyMarks = std::map<std::string, core::mail::ReplyCheckMark>;

// The file in the data root.
std::filesystem::path reply_marks_path();

// The marks stored in `file`; none when it is missing, unreadable or corrupt (a warning names
// the file's state, never its content).
ReplyMarks read_reply_marks(const std::filesystem::path& file);

// Replaces `file` with these marks (empty marks are left out). Throws std::filesystem::
// filesystem_error, leaving the old file as it was.
void write_reply_marks(const std::filesystem::path& file, const ReplyMarks& marks);

// The one process-wide store of the marks: stores one mailbox's mark (none: forgets it) in the
// file as it stands, the other mailboxes' marks left as they are there. Writes go one at a time.
// Throws as write_reply_marks.
void store_reply_mark(const std::filesystem::path& file, const std::string& account_id,
                      const std::optional<core::mail::ReplyCheckMark>& mark);

}  // namespace vokmar::tracking
