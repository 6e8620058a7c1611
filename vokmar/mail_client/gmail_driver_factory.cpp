/*
 * Builds a GmailDriver for one mailbox row: the row moves into a shared block beside its mutex,
 * and the credential ports receive the block's shared owner with pointers to both.
 */
#include "vokmar/mail_client/gmail_driver_factory.h"

#include <mutex>
#include <string>
#include <utility>

#include "vokmar/mail/gmail_credentials.h"
#include "vokmar/mail_client/gmail_driver.h"

namespace vokmar::mail_client {

namespace {

// The ports get plain pointers into this block, so its shared_ptr goes with them.
struct DriverRow {
  std::mutex mu;
  models::SenderAccount row;
};

}  // namespace

std::unique_ptr<MailDriver> make_gmail_driver(models::SenderAccount account) {
  return make_gmail_driver(std::move(account), mail::gmail_http_for_this_process());
}

std::unique_ptr<MailDriver> make_gmail_driver(models::SenderAccount account, mail::GmailHttp http) {
  auto shared = std::make_shared<DriverRow>();
  shared->row = std::move(account);
  std::string account_id = shared->row.id;
  mail::GmailPorts ports = mail::gmail_ports(shared, &shared->row, &shared->mu);
  return std::make_unique<GmailDriver>(std::move(account_id), std::move(ports), std::move(http));
}

}  // namespace vokmar::mail_client
