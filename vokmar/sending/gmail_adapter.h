#pragma once
// The campaign sender of a Gmail mailbox: the Gmail transport wired to this system through the
// mailbox's credential ports (vokmar/mail/gmail_credentials.h).
//
// A renewed access token is kept: after an operation that renewed it, the token is written
// through `_persist_refreshed_token` onto a fresh read of the mailbox row, in a short unit of work
// of its own on the worker pool. A failure there is logged ("gmail.token_persist_failed") and
// never fails the operation.

#include <memory>

#include "vokmar/mail/gmail_credentials.h"
#include "vokmar/mail/gmail_transport.h"
#include "vokmar/models/users.h"

namespace vokmar::sending {

using models::SenderAccount;

class GmailSender : public mail::GmailSender {
 public:
  explicit GmailSender(SenderAccount account, bool mock = false);
  // With the addresses and time-outs given (tests, and callers with their own).
  GmailSender(SenderAccount account, bool mock, mail::GmailHttp http);

  // The mailbox row as this sender holds it (with a renewed token once it has been stored).
  SenderAccount row() const;

 private:
  struct Shared;
  GmailSender(std::shared_ptr<Shared> shared, bool mock, mail::GmailHttp http);
  std::shared_ptr<Shared> shared_;
};

}  // namespace vokmar::sending
