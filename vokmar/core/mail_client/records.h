#pragma once
// The records every mail-client driver returns (IMAP and Gmail alike), and the folder roles.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::mail_client {

inline constexpr std::string_view ROLE_INBOX = "inbox";
inline constexpr std::string_view ROLE_SENT = "sent";
inline constexpr std::string_view ROLE_DRAFTS = "drafts";
inline constexpr std::string_view ROLE_TRASH = "trash";
inline constexpr std::string_view ROLE_ARCHIVE = "archive";
inline constexpr std::string_view ROLE_SPAM = "spam";
// The two read-only folders of the mail this system sent and of the replies it detected; no
// driver returns them.
inline constexpr std::string_view ROLE_VOKMAR_SENT = "vokmar_sent";
inline constexpr std::string_view ROLE_VOKMAR_REPLIES = "vokmar_replies";

// A folder (IMAP mailbox, Gmail label). `id` goes back to the driver as `folder`.
struct MailFolder {
  std::string id;
  std::string name;
  std::string role;
  std::int64_t total = 0;   // 0 when the driver cannot count
  std::int64_t unread = 0;  // 0 when the driver cannot count
  bool operator==(const MailFolder&) const = default;
};

// An attachment's metadata; the bytes come from the driver's get_attachment with `part_id`.
struct MailAttachmentInfo {
  std::string part_id;  // IMAP: body section number; Gmail: attachment id
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;  // decoded size in bytes
  bool operator==(const MailAttachmentInfo&) const = default;
};

// One row of a message list.
struct MailMessageSummary {
  std::string uid;
  std::string folder;
  std::string from_name;
  std::string from_email;
  std::vector<std::string> to;
  std::string subject;
  std::string date;  // ISO 8601 UTC with "+00:00", or empty
  std::string snippet;
  bool is_read = false;
  bool is_flagged = false;
  bool has_attachments = false;
  bool operator==(const MailMessageSummary&) const = default;
};

// A whole message for the reading pane.
struct MailMessageDetail {
  MailMessageSummary summary;
  std::string body_text;
  std::string body_html;
  std::vector<std::string> cc;
  std::string message_id;
  std::string in_reply_to;
  std::string references;
  std::vector<MailAttachmentInfo> attachments;
  // Text parts left out of the bodies (too large to show) and listed as attachments instead.
  bool body_truncated = false;
  bool operator==(const MailMessageDetail&) const = default;
};

}  // namespace vokmar::core::mail_client
