#pragma once
// The contract between the mail client's drivers (IMAP, Gmail) and the mail client service: a
// driver serves one mailbox, blocks its thread for every operation, and speaks only the records of
// core/mail_client. The service makes a new driver per operation and runs it on a worker thread.
//
// Any operation may fail with the driver's network, protocol or authorisation errors; the five
// changing operations may also fail with MailActionUnsupported.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail_client/records.h"

namespace vokmar::mail_client {

using core::mail_client::MailAttachmentInfo;
using core::mail_client::MailFolder;
using core::mail_client::MailMessageDetail;
using core::mail_client::MailMessageSummary;

// The mailbox cannot perform the requested action (the API answers 409). Carries an Italian
// message fit to show.
VOKMAR_DECLARE_ERROR(MailActionUnsupported, core::Error);

// A part too large to download (the API answers 413 with this text).
VOKMAR_DECLARE_ERROR(AttachmentTooLarge, core::Error);
inline constexpr std::string_view MSG_ATTACHMENT_TOO_LARGE = "Allegato troppo grande per essere scaricato (oltre 64 MiB).";

// One page of a folder and the folder's (or the query's) total.
struct MessagePage {
  std::vector<MailMessageSummary> messages;
  std::int64_t total = 0;
};

// An attachment's decoded content with its name and type.
struct AttachmentContent {
  std::string content;
  std::string filename;
  std::string mime_type;
};

class MailDriver {
 public:
  virtual ~MailDriver() = default;

  virtual std::vector<MailFolder> list_folders() = 0;
  // Newest first: `offset` newest messages skipped, at most `limit` returned; `query` filters on
  // sender and subject (empty: no filter).
  MessagePage list_messages(const std::string& folder) { return list_messages(folder, 50, 0, ""); }
  virtual MessagePage list_messages(const std::string& folder, int limit, int offset, const std::string& query) = 0;
  virtual MailMessageDetail get_message(const std::string& folder, const std::string& uid) = 0;
  virtual AttachmentContent get_attachment(const std::string& folder, const std::string& uid,
                                           const std::string& part_id) = 0;

  virtual void mark_read(const std::string& folder, const std::vector<std::string>& uids, bool read) = 0;
  virtual void set_flag(const std::string& folder, const std::vector<std::string>& uids, bool flagged) = 0;
  // Into the trash (for good only inside the trash itself). `delete` in the driver contract.
  virtual void delete_messages(const std::string& folder, const std::vector<std::string>& uids) = 0;
  virtual void archive(const std::string& folder, const std::vector<std::string>& uids) = 0;
  virtual void move(const std::string& folder, const std::vector<std::string>& uids,
                    const std::string& dest_folder) = 0;
};

}  // namespace vokmar::mail_client
