#pragma once
// The mail client's driver of a Gmail mailbox row, with the mailbox's credential ports and their
// write-back of a renewed token (after each reading operation, on a fresh read of the row).

#include <memory>

#include "vokmar/mail/gmail_client.h"
#include "vokmar/mail_client/mail_driver.h"
#include "vokmar/models/users.h"

namespace vokmar::mail_client {

std::unique_ptr<MailDriver> make_gmail_driver(models::SenderAccount account);
std::unique_ptr<MailDriver> make_gmail_driver(models::SenderAccount account, mail::GmailHttp http);

}  // namespace vokmar::mail_client
