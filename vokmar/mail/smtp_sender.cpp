/*
 * Turns one mailbox account into SMTP exchanges, either a trial login or the sending of one
 * message, and hands the IMAP reply check to a worker pool. Both SMTP paths check the stored
 * fields, build client settings, connect, say hello and log in with the decrypted password. A
 * failure of the exchange is kept as an exception_ptr until its handler is left; then a
 * cancellation closes the connection and is rethrown, while other failures pass through QUIT and a
 * failure table into a result. In mock mode the three coroutines return before they look at the
 * account.
 */
#include "vokmar/mail/smtp_sender.h"

#include <openssl/crypto.h>

#include <chrono>
#include <exception>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "vokmar/core/log/log.h"
#include "vokmar/core/log/redaction.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/core/mail/smtp_protocol.h"
#include "vokmar/core/text/text.h"
#include "vokmar/mail/imap_reply_check.h"
#include "vokmar/mail/smtp_client.h"
#include "vokmar/net/imap_pool.h"

namespace vokmar::mail {

namespace asio = boost::asio;
namespace log = core::log;
using core::mail::SendResult;
using core::mail::TestConnectionResult;

namespace {

// The password is wiped from memory once the exchange no longer needs it.
struct Secret {
  std::string value;
  // Runs on normal exit and during unwinding alike, so a refused login wipes the string too. A
  // plain memset on a buffer about to die may be optimised away; OPENSSL_cleanse is not.
  ~Secret() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

struct Classified {
  std::string code;
  std::string message;
  // Set by the catch-all row alone; send() logs the failure when it finds this set.
  bool unknown = false;
};

// The failure table, first matching row wins.
Classified classify(const std::exception_ptr& error, bool sending) {
  // Rethrowing lets the handlers choose the row by the exception's type.
  try {
    std::rethrow_exception(error);
  } catch (const SmtpRecipientsRefused& e) {
    // When `sending` is false this handler returns nothing: control leaves the try and the failure
    // ends in the unknown row at the bottom.
    if (sending) return {std::string(core::mail::ERR_RECIPIENT_REJECTED), e.what()};
  } catch (const SmtpAuthenticationError& e) {
    return {std::string(core::mail::ERR_AUTH_FAILED), e.what()};
  } catch (const core::mail::CredentialUnavailableError&) {
    // The result carries a fixed text for the user here; the exception's own words are dropped.
    return {std::string(core::mail::ERR_AUTH_FAILED), std::string(SMTP_CREDENTIAL_UNAVAILABLE)};
  } catch (const net::MailConnectionError& e) {
    return {std::string(core::mail::ERR_CONNECT_FAILED), e.what()};
  } catch (const SmtpConnectError& e) {
    return {std::string(core::mail::ERR_CONNECT_FAILED), e.what()};
  } catch (const boost::system::system_error& e) {
    return {std::string(core::mail::ERR_CONNECT_FAILED), e.what()};
  } catch (...) {
  }
  // Settings errors, missing extensions, a refused sender and refused data all end here. The text
  // then names the type, as in "SmtpNotSupportedError: the server does not offer STARTTLS".
  return {std::string(core::mail::ERR_UNKNOWN), core::mail::failure_text(error), true};
}

boost::json::object response_record(const std::string& text) {
  boost::json::object o;
  o["response"] = text;
  return o;
}

// The log events of a send live outside the coroutines: g++ 12 miscompiles braced event lists
// with string literals inside a coroutine body.
void log_mock_send(const core::mail::SendRequest& request) {
  // Address and subject are logged as lengths only.
  log::info("smtp.send.mock", {{"to_len", core::text::length(request.to_email)},
                               {"subject_len", core::text::length(request.subject)},
                               {"mailbox", request.mailbox},
                               {"attachments", request.attachments.size()}});
}

void log_sent(const std::string& to_email, const std::string& message_id) {
  log::info("smtp.send.ok", {{"to_len", core::text::length(to_email)}, {"message_id", message_id}});
}

// Recipient addresses, which providers' texts often quote, become placeholders in the log only.
void log_unknown_error(const std::string& text, const std::exception_ptr& error) {
  log::emit(log::Level::exception, "smtp.send.unknown_error",
            {{"error", core::log::redaction::redact_emails(text)}, {"exc_info", log::ExceptionRef{error}}});
}

// AUTH in the clear is the operator's choice, but one worth a warning off the local machine.
void warn_plaintext_auth(const SmtpClient& client, const std::string& host) {
  if (plaintext_auth_off_loopback(client)) log::warning("smtp.auth.plaintext", {{"host", host}});
}

}  // namespace

SmtpSender::SmtpSender(core::mail::AccountView account, bool mock, DecryptPort decrypt, SmtpSenderOptions options)
    : BaseSender(std::move(account), mock), decrypt_(std::move(decrypt)), options_(std::move(options)) {}

std::vector<std::string> missing_smtp_fields(const core::mail::AccountView& account) {
  std::vector<std::string> missing;
  if (!account.smtp_host || account.smtp_host->empty()) missing.emplace_back("smtp_host");
  // Only an absent or zero port counts as missing. A stored 70000 passes here and is refused later
  // by smtp_client_settings().
  if (!account.smtp_port || *account.smtp_port == 0) missing.emplace_back("smtp_port");
  if (!account.smtp_username || account.smtp_username->empty()) missing.emplace_back("smtp_username");
  if (!account.smtp_password_encrypted || account.smtp_password_encrypted->empty())
    missing.emplace_back("smtp_password_encrypted");
  return missing;
}

bool plaintext_auth_off_loopback(const SmtpClient& client) {
  // Meaningful only after connect(): without a connection both client calls answer false, so this
  // would return true.
  return !client.is_tls() && !client.peer_is_loopback();
}

std::optional<std::string> SmtpSender::check_smtp_fields() const {
  const std::vector<std::string> missing = missing_smtp_fields(account);
  if (missing.empty()) return std::nullopt;
  // With port and password absent the text becomes "Campi SMTP mancanti: smtp_port,
  // smtp_password_encrypted".
  std::string text(SMTP_MISSING_FIELDS_PREFIX);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) text += ", ";
    text += missing[i];
  }
  return text;
}

std::string SmtpSender::password() const {
  // none
  if (!account.smtp_password_encrypted || account.smtp_password_encrypted->empty())
    throw core::ValueError("smtp_password_encrypted vuoto per account " + account.mailbox_email);
  return decrypt_(*account.smtp_password_encrypted);
}

std::shared_ptr<const net::MailTrust> SmtpSender::trust() const {
  return options_.trust ? options_.trust : net::default_mail_trust();
}

// The trust only when the mailbox asks for TLS: a plain connection never reads the bundle.
std::shared_ptr<const net::MailTrust> SmtpSender::tls_trust() const {
  return account.smtp_use_ssl || account.smtp_use_tls ? trust() : nullptr;
}

// Goes through trust() and not tls_trust(), which is null for a mailbox with both TLS flags off
// and could not be dereferenced.
std::unique_ptr<asio::ssl::context> SmtpSender::ssl_context() const {
  return net::make_mail_tls_context(*trust());
}

SmtpSettings smtp_client_settings(const core::mail::AccountView& account, std::chrono::milliseconds timeout,
                                  std::shared_ptr<const net::MailTrust> trust) {
  const std::int64_t port = account.smtp_port.value_or(0);
  // The range is tested on the 64-bit value because the cast below would wrap: 65561 would
  // silently become port 25. An absent port counts as 0 and is refused too.
  if (port <= 0 || port > 65535) throw SmtpSettingsError("the SMTP port " + std::to_string(port) + " is out of range");
  SmtpSettings s;
  s.host = account.smtp_host.value_or("");
  s.port = static_cast<std::uint16_t>(port);
  s.use_ssl = account.smtp_use_ssl;
  s.use_tls = account.smtp_use_tls;
  s.timeout = timeout;
  if (account.smtp_use_ssl || account.smtp_use_tls) s.trust = std::move(trust);
  return s;
}

asio::awaitable<TestConnectionResult> SmtpSender::test_connection() {
  if (mock) co_return TestConnectionResult{true, SMTP_MOCK_LATENCY_MS, {"MOCK"}, std::nullopt, std::nullopt};
  if (auto missing = check_smtp_fields())
    co_return TestConnectionResult{false, std::nullopt, {}, std::string(core::mail::ERR_AUTH_FAILED), *missing};

  // The latency covers the whole trial, from building the settings to the end of QUIT, password
  // decryption included.
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<SmtpClient> client;
  // Carries the failure out of the handler, because C++ does not allow co_await inside a catch
  // block and QUIT has to be awaited.
  std::exception_ptr error;
  TestConnectionResult result;
  try {
    client = std::make_unique<SmtpClient>(smtp_client_settings(account, options_.test_timeout, tls_trust()));
    co_await client->connect();
    co_await client->ensure_hello();
    // Taken before login and QUIT, but put into the result only once both have succeeded.
    std::vector<std::string> capabilities = client->capabilities();
    {
      // The inner scope ends the password's life right after the login, before QUIT is awaited.
      Secret secret{password()};
      warn_plaintext_auth(*client, *account.smtp_host);
      co_await client->login(*account.smtp_username, secret.value);
    }
    co_await client->quit();
    result.success = true;
    result.latency_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    result.server_capabilities = std::move(capabilities);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return result;
  // A cancelled caller gets the exception and no result; the connection is dropped without waiting
  // for a QUIT exchange.
  if (core::is_cancellation(error)) {
    if (client) client->close();
    std::rethrow_exception(error);
  }
  // `client` is still null when the settings or the SmtpClient constructor threw.
  if (client) co_await client->quit();
  Classified c = classify(error, false);
  co_return TestConnectionResult{false, std::nullopt, {}, std::move(c.code), std::move(c.message)};
}

// Works in stages: validate the envelope, build the message, run the exchange, then report. The
// client, the built message and the delivery are declared outside the try, since the reporting
// stage needs them after it.
asio::awaitable<SendResult> SmtpSender::send(core::mail::SendRequest request) {
  if (mock) {
    log_mock_send(request);
    SendResult ok;
    ok.success = true;
    ok.message_id = core::mail::mock_message_id();
    ok.sent_at = core::now_utc();
    co_return ok;
  }
  // Stamps the time on failures as well, so sent_at is set on each result send() returns.
  auto failure = [](std::string code, std::string message) {
    SendResult r;
    r.sent_at = core::now_utc();
    r.error_code = std::move(code);
    r.error_message = std::move(message);
    return r;
  };
  if (auto missing = check_smtp_fields()) co_return failure(std::string(core::mail::ERR_AUTH_FAILED), *missing);

  std::exception_ptr error;
  // The envelope is checked before anything is built or sent: an address that would splice a
  // command into the exchange never reaches it.
  std::optional<core::mail::EnvelopeAddress> from, to;
  // A bad address is not returned at once: it skips the build and the exchange and reaches the
  // common failure code below, where it is classified and logged.
  try {
    from = core::mail::envelope_address(request.mailbox);
    to = core::mail::envelope_address(request.to_email);
  } catch (...) {
    error = std::current_exception();
  }

  std::unique_ptr<SmtpClient> client;
  std::optional<core::mail::BuiltMessage> built;
  std::optional<SmtpDelivery> delivery;
  if (!error) {
    core::mail::MimeMessageArgs args;
    args.mailbox = request.mailbox;
    args.display_name = account.display_name;
    args.to_email = request.to_email;
    args.subject = request.subject;
    args.body_html = request.body_html;
    args.body_plain = request.body_plain;
    args.message_id = request.message_id_header;
    // Images and attachments are moved out, so `request` no longer holds them after this point.
    // The mailbox and recipient are copied; the recipient is read again for the log.
    args.inline_images = std::move(request.inline_images);
    args.attachments = std::move(request.attachments);
    args.lang = request.lang;
    args.list_unsubscribe = request.list_unsubscribe;
    built = core::mail::build_mime_message(args);  // a failure here reaches the caller

    try {
      // Decrypted before the client exists, so an unavailable credential opens no connection. The
      // secret lives until this try block ends, message transfer included.
      Secret secret{password()};
      client =
          std::make_unique<SmtpClient>(smtp_client_settings(account, options_.send_timeout, tls_trust()));
      co_await client->connect();
      co_await client->ensure_hello();
      // Must follow connect(), which settles whether the connection runs over TLS and who the peer
      // is.
      warn_plaintext_auth(*client, *account.smtp_host);
      co_await client->login(*account.smtp_username, secret.value);
      std::vector<core::mail::EnvelopeAddress> recipients(1, *to);
      // If this throws, `delivery` stays empty; it is dereferenced only on the path where `error`
      // is null.
      delivery = co_await client->send_message(*from, recipients, *built);
    } catch (...) {
      error = std::current_exception();
    }
  }

  if (!error) {
    // The message is accepted: whatever happens to QUIT and the close leaves that standing.
    try {
      // quit() lets a cancellation through, and it is caught here too. Passing it on would hide
      // from the caller that the server already took the message.
      co_await client->quit();
    } catch (...) {
      client->close();
    }
    if (delivery->refused.empty()) {
      log_sent(request.to_email, built->message_id);
      SendResult ok;
      ok.success = true;
      ok.message_id = built->message_id;
      ok.sent_at = core::now_utc();
      ok.raw_provider_response = response_record(delivery->final_text);
      co_return ok;
    }
    // A refusal listed in the delivery is reported in the same "address: code text" form that
    // SmtpRecipientsRefused uses, and under the same error code.
    std::string text;
    for (const auto& [address, reply] : delivery->refused) {
      if (!text.empty()) text += "; ";
      text += address + ": " + reply.describe();
    }
    SendResult r = failure(std::string(core::mail::ERR_RECIPIENT_REJECTED), std::move(text));
    r.raw_provider_response = response_record(delivery->final_text);
    co_return r;
  }

  // Read before QUIT, which talks through the same client, so the answer describes the message
  // exchange alone.
  const bool unknown_delivery = client && client->delivery_unknown();
  if (core::is_cancellation(error)) {
    if (client) client->close();
    std::rethrow_exception(error);
  }
  if (client) co_await client->quit();
  Classified c = classify(error, true);
  // The message has to be logged before it is moved into the result below.
  if (c.unknown)
    log_unknown_error(c.message, error);
  SendResult r = failure(std::move(c.code), std::move(c.message));
  // Independent of the error code: a time-out after the final "." gives a connect failure with
  // this flag set, telling the caller that the message may have arrived.
  r.delivery_unknown = unknown_delivery;
  co_return r;
}

namespace {

void log_no_imap_host(const std::string& mailbox) {
  log::warning("smtp.check_replies.no_imap_host", {{"mailbox", mailbox}});
}

// The blocking check with copies of what it reads: a caller that stops waiting may drop the
// sender while the worker runs.
struct CheckJob {
  core::mail::AccountView account;
  DecryptPort decrypt;
  core::mail::ReplyCheckStart start;
  ImapReplyCheckOptions options;

  core::mail::ReplyCheck operator()() const {
    // Applies the same rule as SmtpSender::password(), but on the job's own copies. Capturing
    // `this` is enough because the check below runs synchronously, within the job's lifetime.
    const auto password = [this] {
      if (!account.smtp_password_encrypted || account.smtp_password_encrypted->empty())
        throw core::ValueError("smtp_password_encrypted vuoto per account " + account.mailbox_email);
      return decrypt(*account.smtp_password_encrypted);
    };
    return check_replies_sync(account, password, start, options);
  }
};

// Built outside the coroutine: g++ 12 mishandles aggregates with captured copies built inside one.
CheckJob make_check_job(const core::mail::AccountView& account, const DecryptPort& decrypt,
                        const core::mail::ReplyCheckStart& start, const ImapReplyCheckOptions& options) {
  return CheckJob{account, decrypt, start, options};
}

}  // namespace

asio::awaitable<core::mail::ReplyCheck> SmtpSender::check_replies(core::mail::ReplyCheckStart start) {
  // Hands the caller's own mark back, so a mock check reports completion without moving the
  // position.
  if (mock) co_return core::mail::ReplyCheck{.completed = true, .replies = {}, .mark = start.mark};
  if (!account.imap_host || account.imap_host->empty()) {
    log_no_imap_host(account.mailbox_email);
    co_return core::mail::ReplyCheck{};
  }
  ImapReplyCheckOptions options;
  options.timeout = options_.imap_timeout;
  // Passed on as configured, possibly null, without going through trust().
  options.trust = options_.trust;
  // The reply checks have a lane of their own, apart from the mail client's calls of the mailbox,
  // and a budget of their own: no step of a check runs past it, however slowly a server answers.
  co_return co_await net::run_on_imap_pool("replies:" + account.mailbox_email,
                                           make_check_job(account, decrypt_, start, options), IMAP_REPLY_CHECK_BUDGET);
}

}  // namespace vokmar::mail
