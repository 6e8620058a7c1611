/*
 * Keeps the mailbox row and its mutex in one shared block, used by both the sender and its
 * credential ports, so a token renewed through the ports shows up in row().
 */
#include "vokmar/sending/gmail_adapter.h"

#include <mutex>
#include <utility>

namespace vokmar::sending {

struct GmailSender::Shared {
  std::mutex mu;
  SenderAccount row;
};

GmailSender::GmailSender(SenderAccount account, bool mock)
    : GmailSender(std::move(account), mock, mail::gmail_http_for_this_process()) {}

GmailSender::GmailSender(SenderAccount account, bool mock, mail::GmailHttp http)
    : GmailSender(
          [&account] {
            auto shared = std::make_shared<Shared>();
            shared->row = std::move(account);
            return shared;
          }(),
          mock, std::move(http)) {}

// Bases are initialised before members, so the base can still use shared before it is moved into
// shared_.
GmailSender::GmailSender(std::shared_ptr<Shared> shared, bool mock, mail::GmailHttp http)
    : mail::GmailSender(mail::account_view(shared->row), mock, mail::gmail_ports(shared, &shared->row, &shared->mu),
                        std::move(http)),
      shared_(std::move(shared)) {}

SenderAccount GmailSender::row() const {
  std::lock_guard lock(shared_->mu);
  return shared_->row;
}

}  // namespace vokmar::sending
