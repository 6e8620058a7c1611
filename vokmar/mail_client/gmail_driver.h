#pragma once
// The mail client's driver of a Gmail mailbox, read through the Gmail API v1 as the authorised
// user. Read-only: folders (labels), pages of a folder, one message, one attachment; the five
// changing actions refuse at once with MailActionUnsupported (the mailbox's scopes do not allow
// changes), before any credential is built.
//
// The first reading operation builds the credentials (`build_credentials`), the client, and calls
// `persist_refreshed_token` with them; later operations of the same driver reuse the client (and
// its kept connection). After every reading operation, when the client holds an access token other
// than the one last handed on (it renewed it), `keep_renewed_token` gets the credentials, so a
// renewed token is stored and later operations use it without renewing again.
//
// Every identifier from the caller (label, message and attachment ids) travels as one
// percent-encoded path segment or query value.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/mail/gmail_client.h"
#include "vokmar/mail/gmail_transport.h"
#include "vokmar/mail_client/mail_driver.h"

namespace vokmar::mail_client {

class GmailDriver : public MailDriver {
 public:
  // `account_id` goes to the log; of the ports only build_credentials, persist_refreshed_token
  // and keep_renewed_token are used.
  GmailDriver(std::string account_id, mail::GmailPorts ports, mail::GmailHttp http);
  ~GmailDriver() override;

  using MailDriver::list_messages;
  std::vector<MailFolder> list_folders() override;
  MessagePage list_messages(const std::string& folder, int limit, int offset, const std::string& query) override;
  MailMessageDetail get_message(const std::string& folder, const std::string& uid) override;
  AttachmentContent get_attachment(const std::string& folder, const std::string& uid,
                                   const std::string& part_id) override;

  void mark_read(const std::string& folder, const std::vector<std::string>& uids, bool read) override;
  void set_flag(const std::string& folder, const std::vector<std::string>& uids, bool flagged) override;
  void delete_messages(const std::string& folder, const std::vector<std::string>& uids) override;
  void archive(const std::string& folder, const std::vector<std::string>& uids) override;
  void move(const std::string& folder, const std::vector<std::string>& uids, const std::string& dest_folder) override;

  // A list row from a message resource of format "metadata" (or "full").
  static MailMessageSummary _summary_from_message(const boost::json::object& msg, const std::string& folder);

 private:
  mail::GmailClient& service();
  template <class T, class Op>
  T run(Op op);

  std::string account_id_;
  mail::GmailPorts ports_;
  mail::GmailHttp http_;
  std::unique_ptr<mail::OAuthCredentials> credentials_;
  std::unique_ptr<mail::GmailClient> svc_;
  std::optional<std::string> handed_on_token_;
};

}  // namespace vokmar::mail_client
