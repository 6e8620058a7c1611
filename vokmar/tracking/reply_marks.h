#pragma once
// Where each mailbox's last completed reply check ended, kept in one small JSON file of the data
// root so that answers that came while the application was closed are still read at its next
// start. The file names mailboxes by account id only:
//   {"mailboxes": {"<account id>": {"uid_validity": 7, "last_uid": 1234}, "<id>": {"newest_internal_ms": 1700000000000}}}
// It is replaced whole and atomically; a missing, unreadable or corrupt file reads as no mark at
// all, and an entry of the wrong shape as no mark for that mailbox. Blocking.

#include <filesystem>
#include <map>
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

}  // namespace vokmar::tracking
