/*
 * Connects the composer's port to the application's mail senders. The factory picks a sender for
 * the mailbox, a wrapper owns it, and on sending the composed mail is turned into the sender's
 * request and the sender's result into the composer's own type. Exceptions are not caught at any
 * of these steps and reach the caller.
 */
#include "vokmar/composer/sender_port.h"

#include <utility>

#include "vokmar/core/mail/html.h"
#include "vokmar/sending/transport_factory.h"

namespace vokmar::composer {
namespace {

class FactoryTransport final : public MailTransport {
 public:
  explicit FactoryTransport(std::unique_ptr<core::mail::BaseSender> sender) : sender_(std::move(sender)) {}

  boost::asio::awaitable<SendResult> send(ComposedMail mail) override {
    // The mail is a by-value parameter, so it stays in the coroutine frame while the sender works.
    core::mail::SendResult r = co_await sender_->send(send_request_for(mail));
    co_return SendResult{.success = r.success,
                         .message_id = std::move(r.message_id),
                         .error_code = std::move(r.error_code),
                         .error_message = std::move(r.error_message)};
  }

 private:
  std::unique_ptr<core::mail::BaseSender> sender_;
};

class FactorySenderPort final : public SenderPort {
 public:
  std::unique_ptr<MailTransport> sender_for(const models::SenderAccount& mailbox) override {
    return std::make_unique<FactoryTransport>(sending::get_sender_for_account(mailbox, false));
  }
};

}  // namespace

// Reads the mail without changing it or doing any input or output, so tests can call it directly.
core::mail::SendRequest send_request_for(const ComposedMail& mail) {
  std::string footer_html;
  std::string footer_text;
  // Both footers come from the same link; without one they stay empty and the builders get empty
  // text.
  if (mail.footer_link) {
    footer_html = core::mail::build_vokmar_footer_html(*mail.footer_link);
    footer_text = core::mail::build_vokmar_footer_plain(*mail.footer_link);
  }
  std::string html = core::mail::build_compose_html(mail.body_html, mail.body_plain, mail.signature_html,
                                                    std::string_view(mail.lang), footer_html);
  std::string plain = core::mail::build_email_plain(mail.body_plain, mail.signature_text, "", footer_text);
  return core::mail::SendRequest{.mailbox = mail.from,
                                 .to_email = mail.to_email,
                                 .subject = mail.subject,
                                 .body_html = std::move(html),
                                 .body_plain = std::move(plain),
                                 .inline_images = {},
                                 .attachments = {},
                                 .message_id_header = std::nullopt,
                                 .lang = mail.lang,
                                 .list_unsubscribe = false};
}

SenderPort& sender_port() {
  // Created on the first call and shared by later ones; the port has no data members, so callers
  // share no state through it.
  static FactorySenderPort port;
  return port;
}

}  // namespace vokmar::composer
