#pragma once
// The mail client's driver of an IMAP mailbox (provider "smtp"): implicit TLS to the mailbox's
// IMAP server, LOGIN with the mailbox's SMTP user name and password. Every operation is one
// connection of its own, from LOGIN to LOGOUT (sent on every way out, its failure ignored); reading
// operations open the folder read-only and fetch with BODY.PEEK, so they never set \Seen.
//
// Blocking: run it on net::imap_pool(), never on the event loop.
//
// Errors: core::ValueError for a missing host or password; the keystore's errors; the IMAP
// client's ImapProtocolError (refused LOGIN or SELECT, a broken exchange, our own "... fallita"
// texts) and ImapNetworkError (connection, TLS, certificate, deadline).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/mail/mail_driver.h"
#include "vokmar/models/users.h"
#include "vokmar/net/imap_client.h"

namespace vokmar::mail {

struct ImapDriverOptions {
  std::chrono::milliseconds timeout = net::IMAP_STEP_TIMEOUT;  // each network step
  std::shared_ptr<const net::MailTrust> trust;                 // none: default_mail_trust()
  // The stored password's ciphertext to the password; none: security::decrypt_secret.
  std::function<std::string(const std::string&)> decrypt;
};

// The capability names of a logged-in connection, upper-cased.
std::set<std::string> imap_capabilities(net::ImapClient& client);

class ImapDriver : public MailDriver {
 public:
  explicit ImapDriver(models::SenderAccount account, ImapDriverOptions options = {});

  using MailDriver::list_messages;
  // Folders with their counts, by role (inbox, sent, drafts, archive, spam, trash, the rest), then
  // by lower-cased name.
  std::vector<MailFolder> list_folders() override;
  MessagePage list_messages(const std::string& folder, int limit, int offset, const std::string& query) override;

  // Not built yet for IMAP mailboxes: they throw MailActionUnsupported.
  MailMessageDetail get_message(const std::string& folder, const std::string& uid) override;
  AttachmentContent get_attachment(const std::string& folder, const std::string& uid,
                                   const std::string& part_id) override;
  void mark_read(const std::string& folder, const std::vector<std::string>& uids, bool read) override;
  void set_flag(const std::string& folder, const std::vector<std::string>& uids, bool flagged) override;
  void delete_messages(const std::string& folder, const std::vector<std::string>& uids) override;
  void archive(const std::string& folder, const std::vector<std::string>& uids) override;
  void move(const std::string& folder, const std::vector<std::string>& uids, const std::string& dest_folder) override;

  // Pieces that run on the connection of an operation.
  void select(net::ImapClient& client, const std::string& folder, bool readonly) const;
  // The folders in LIST order, counts 0.
  std::vector<MailFolder> list_folders_conn(net::ImapClient& client) const;
  void fill_status(net::ImapClient& client, MailFolder& folder) const;
  // The id of the first folder in LIST order with `role`, or none.
  std::optional<std::string> find_role_folder_conn(net::ImapClient& client, std::string_view role) const;
  // The UIDs that match `query` (sender or subject), or of the whole folder.
  std::vector<std::string> search_uids(net::ImapClient& client, const std::string& query) const;
  std::vector<MailMessageSummary> fetch_summaries(net::ImapClient& client, const std::string& folder,
                                                  const std::vector<std::string>& page) const;

  // Runs `operation` on one logged-in connection and logs out whatever happens.
  void with_session(const std::function<void(net::ImapClient&)>& operation) const;

 private:
  std::string password() const;
  std::unique_ptr<net::ImapClient> open() const;

  models::SenderAccount account_;
  ImapDriverOptions options_;
};

// The IMAP quoted string of a mailbox name; core::ValueError for a CR, LF or NUL in it.
std::string quote_mailbox(std::string_view name);

}  // namespace vokmar::mail
