#include "vokmar/mail/smtp_client.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "vokmar/core/crypto/base64.h"

namespace vokmar::mail {

namespace asio = boost::asio;
using core::mail::SmtpReply;

SmtpClient::SmtpClient(SmtpSettings settings) : settings_(std::move(settings)) {
  if (settings_.use_ssl && settings_.use_tls)
    throw SmtpSettingsError("implicit TLS and STARTTLS exclude each other");
}

SmtpClient::~SmtpClient() { close(); }

void SmtpClient::close() noexcept {
  if (connection_) connection_->close();
}

asio::awaitable<SmtpReply> SmtpClient::read_reply() {
  SmtpReply reply;
  for (std::size_t n = 0;; ++n) {
    if (n == kMaxReplyLines) {
      close();
      throw core::mail::SmtpProtocolError("the server's reply has too many lines");
    }
    std::string raw = co_await connection_->read_line(kMaxReplyLine);
    core::mail::SmtpReplyLine line = core::mail::parse_reply_line(raw);
    if (n == 0)
      reply.code = line.code;
    else if (line.code != reply.code)
      throw core::mail::SmtpProtocolError("the server's reply changes its code between lines");
    if (n > 0) reply.text += '\n';
    reply.text += line.text;
    if (line.last) co_return reply;
  }
}

asio::awaitable<SmtpReply> SmtpClient::command(std::string_view line) {
  std::string wire(line);
  wire += "\r\n";
  co_await connection_->write(wire);
  SmtpReply reply = co_await read_reply();
  co_return reply;
}

asio::awaitable<void> SmtpClient::connect() {
  net::MailEndpoint endpoint{settings_.host, settings_.port, settings_.use_ssl, settings_.timeout, settings_.trust};
  connection_ = co_await net::MailConnection::open(std::move(endpoint));
  SmtpReply greeting = co_await read_reply();
  if (greeting.code != 220) {
    close();
    throw SmtpConnectError("the server's greeting is not ready: " + greeting.describe());
  }
  if (settings_.use_tls) {
    co_await hello();
    if (!offers("STARTTLS")) throw SmtpNotSupportedError("the server does not offer STARTTLS");
    SmtpReply reply = co_await command("STARTTLS");
    if (reply.code != 220) throw SmtpResponseError("STARTTLS refused: " + reply.describe());
    co_await connection_->start_tls();
    hello_done_ = false;
    esmtp_ = false;
    ehlo_text_.clear();
    co_await hello();
  }
}

asio::awaitable<void> SmtpClient::hello() {
  const std::string name = connection_->local_address_literal();
  const std::string ehlo = "EHLO " + name;
  SmtpReply reply = co_await command(ehlo);
  if (reply.code == 250) {
    esmtp_ = true;
    ehlo_text_ = reply.text;
  } else {
    const std::string helo_line = "HELO " + name;
    SmtpReply helo = co_await command(helo_line);
    if (helo.code != 250) throw SmtpHeloError("EHLO and HELO refused: " + helo.describe());
    esmtp_ = false;
    ehlo_text_.clear();
  }
  hello_done_ = true;
}

asio::awaitable<void> SmtpClient::ensure_hello() {
  if (!hello_done_) co_await hello();
}

std::vector<std::string> SmtpClient::capabilities() const {
  if (!esmtp_) return {};
  return core::mail::ehlo_keywords(ehlo_text_);
}

bool SmtpClient::offers(std::string_view keyword) const {
  if (!esmtp_) return false;
  return core::mail::ehlo_parameters(ehlo_text_, keyword).has_value();
}

asio::awaitable<void> SmtpClient::login(const std::string& user, const std::string& password) {
  co_await ensure_hello();
  auto offered = esmtp_ ? core::mail::ehlo_parameters(ehlo_text_, "AUTH") : std::nullopt;
  if (!offered) throw SmtpNotSupportedError("the server does not offer AUTH");
  std::vector<std::string> methods;
  for (const char* m : {"PLAIN", "LOGIN"})
    if (std::find(offered->begin(), offered->end(), m) != offered->end()) methods.emplace_back(m);
  if (methods.empty()) throw SmtpNotSupportedError("the server offers no AUTH method of this client (PLAIN, LOGIN)");
  SmtpReply refusal;
  for (const auto& method : methods) {
    SmtpReply reply;
    if (method == "PLAIN") {
      std::string token;
      token.reserve(user.size() + password.size() + 2);
      token += '\0';
      token += user;
      token += '\0';
      token += password;
      std::string line = "AUTH PLAIN " + core::crypto::base64::encode(token);
      OPENSSL_cleanse(token.data(), token.size());
      reply = co_await command(line);
      OPENSSL_cleanse(line.data(), line.size());
    } else {
      reply = co_await command("AUTH LOGIN");
      if (reply.code == 334) {
        const std::string line = core::crypto::base64::encode(user);
        reply = co_await command(line);
      }
      if (reply.code == 334) {
        std::string line = core::crypto::base64::encode(password);
        reply = co_await command(line);
        OPENSSL_cleanse(line.data(), line.size());
      }
    }
    // 503: already authenticated.
    if (reply.code == 235 || reply.code == 503) co_return;
    refusal = reply;
  }
  throw SmtpAuthenticationError(refusal.describe());
}

asio::awaitable<SmtpDelivery> SmtpClient::send_message(const core::mail::EnvelopeAddress& from,
                                                       const std::vector<core::mail::EnvelopeAddress>& recipients,
                                                       const core::mail::BuiltMessage& message) {
  co_await ensure_hello();
  bool needs_utf8 = from.needs_smtputf8;
  for (const auto& r : recipients) needs_utf8 = needs_utf8 || r.needs_smtputf8;
  if (needs_utf8 && !offers("SMTPUTF8"))
    throw core::mail::EnvelopeAddressError("the server does not accept addresses outside ASCII (no SMTPUTF8)");

  std::string payload;
  std::string mail_from = "MAIL FROM:<" + from.address + ">";
  if (core::mail::has_8bit(message.message)) {
    if (offers("8BITMIME")) {
      mail_from += " BODY=8BITMIME";
      payload = core::mail::dot_stuff(message.serialize());
    } else {
      core::mail::MimePart seven_bit = message.message;
      core::mail::downgrade_8bit(seven_bit);
      std::string bytes;
      seven_bit.serialize_to(bytes);
      payload = core::mail::dot_stuff(bytes);
    }
  } else {
    payload = core::mail::dot_stuff(message.serialize());
  }
  if (needs_utf8) mail_from += " SMTPUTF8";

  SmtpReply reply = co_await command(mail_from);
  if (reply.code != 250) throw SmtpSenderRefused(reply.describe());

  SmtpDelivery delivery;
  for (const auto& r : recipients) {
    const std::string rcpt_to = "RCPT TO:<" + r.address + ">";
    SmtpReply rcpt = co_await command(rcpt_to);
    if (rcpt.code != 250 && rcpt.code != 251) delivery.refused.emplace_back(r.address, std::move(rcpt));
  }
  if (delivery.refused.size() == recipients.size()) {
    std::string text;
    for (const auto& [address, refusal] : delivery.refused) {
      if (!text.empty()) text += "; ";
      text += address + ": " + refusal.describe();
    }
    throw SmtpRecipientsRefused(text);
  }

  reply = co_await command("DATA");
  if (reply.code != 354) throw SmtpDataError(reply.describe());
  co_await connection_->write(payload);
  awaiting_verdict_ = true;
  try {
    reply = co_await read_reply();
  } catch (const net::MailConnectionError&) {
    throw;  // no reply came: the message may have been delivered
  } catch (const boost::system::system_error&) {
    throw;  // cancelled while waiting: the same holds
  } catch (...) {
    awaiting_verdict_ = false;  // something came back, and it was not a verdict
    throw;
  }
  awaiting_verdict_ = false;
  if (reply.code != 250) throw SmtpDataError(reply.describe());
  delivery.final_text = reply.text;
  co_return delivery;
}

asio::awaitable<void> SmtpClient::quit() {
  if (!connected()) co_return;
  try {
    co_await command("QUIT");
  } catch (const boost::system::system_error& e) {
    close();
    if (e.code() == asio::error::operation_aborted) throw;
  } catch (const std::exception&) {
  }
  close();
}

}  // namespace vokmar::mail
