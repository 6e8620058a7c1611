#include "vokmar/mail_client/mail_send.h"

#include <openssl/crypto.h>

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/mail/smtp_protocol.h"
#include "vokmar/core/text/text.h"
#include "vokmar/mail_client/compose.h"
#include "vokmar/mail/gmail_client.h"
#include "vokmar/mail/gmail_transport.h"
#include "vokmar/mail_client/imap_driver.h"
#include "vokmar/mail_client/mail_service.h"
#include "vokmar/mail/smtp_sender.h"
#include "vokmar/net/imap_client.h"
#include "vokmar/net/imap_pool.h"
#include "vokmar/runtime/coro.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/security/secrets.h"
#include "vokmar/mail/gmail_credentials.h"

namespace vokmar::mail_client {

namespace asio = boost::asio;
namespace log = core::log;
using core::mail::BuiltMessage;
using models::SenderAccount;

namespace {

// The password is wiped from memory once the exchange no longer needs it.
struct Secret {
  std::string value;
  ~Secret() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

// The log events live outside the coroutines: g++ 12 miscompiles braced event lists with string
// literals inside a coroutine body.
void log_partial_refusal(const std::string& account_id, std::size_t refused) {
  log::warning("mail.send.partial_refusal",
               {{"account_id", account_id}, {"refused_count", static_cast<std::int64_t>(refused)}});
}
void log_copy_skipped(const std::string& account_id, const std::string& reason) {
  log::info("mail.send.sent_copy_skipped", {{"account_id", account_id}, {"reason", reason}});
}
void log_copy_timeout(const std::string& account_id) {
  log::warning("mail.send.sent_copy_timeout", {{"account_id", account_id}});
}
void log_copy_failed(const std::string& account_id, const std::exception_ptr& error) {
  log::warning("mail.send.sent_copy_failed",
               {{"account_id", account_id}, {"error_type", core::exception_type_name(error)}});
}
void log_copy_done(const std::string& account_id) {
  log::info("mail.send.sent_copy_done", {{"account_id", account_id}});
}
void log_done(const std::string& account_id, const std::string& provider, std::size_t recipients,
              bool is_reply) {
  log::info("mail.send.done", {{"account_id", account_id},
                               {"provider", provider},
                               {"recipient_count", static_cast<std::int64_t>(recipients)},
                               {"is_reply", is_reply}});
}

std::string normalised_provider(const SenderAccount& account) {
  return std::string(core::text::strip(core::text::lower(account.provider)));
}

bool empty(const std::optional<std::string>& value) { return !value || value->empty(); }

// The wait for the Sent copy: the append runs on the mail pool and reports here, on the loop,
// waking the timer. Shared by the waiting coroutine and the job, so that a job finishing after
// the wait gave up touches nothing that is gone.
struct CopyWait {
  explicit CopyWait(const asio::any_io_executor& loop) : timer(loop) {}
  asio::steady_timer timer;
  bool done = false;
  std::optional<SentCopyOutcome> outcome;
  std::exception_ptr error;
};

// Owns everything it touches. The loop counts it as outstanding work until its outcome is posted
// back, so the loop outlives it even when nobody waits for that outcome any more.
struct AppendJob {
  using Work = decltype(asio::prefer(std::declval<asio::any_io_executor>(),
                                     asio::execution::outstanding_work.tracked));
  std::shared_ptr<ImapDriver> driver;
  std::string bytes;
  std::optional<std::string> message_id;
  std::shared_ptr<CopyWait> wait;
  asio::any_io_executor loop;
  Work work;

  void operator()() {
    std::optional<SentCopyOutcome> outcome;
    std::exception_ptr error;
    try {
      outcome = driver->append_to_sent(bytes, message_id);
    } catch (...) {
      error = std::current_exception();
    }
    driver.reset();
    asio::post(loop, [wait = std::move(wait), outcome = std::move(outcome), error]() mutable {
      wait->done = true;
      wait->outcome = std::move(outcome);
      wait->error = error;
      wait->timer.cancel();
    });
    work = Work();
  }
};

AppendJob make_append_job(const SenderAccount& account, std::string bytes,
                          std::optional<std::string> message_id, std::shared_ptr<CopyWait> wait,
                          asio::any_io_executor loop) {
  AppendJob::Work work = asio::prefer(loop, asio::execution::outstanding_work.tracked);
  return AppendJob{std::make_shared<ImapDriver>(account),
                   std::move(bytes),
                   std::move(message_id),
                   std::move(wait),
                   std::move(loop),
                   std::move(work)};
}

struct BudgetExceeded {};

// The outcome of the append, or BudgetExceeded once `budget` has passed; the append's own error
// as it was raised. A cancellation of the waiting coroutine is raised as operation_aborted.
asio::awaitable<SentCopyOutcome> append_within(const SenderAccount& account, std::string bytes,
                                               std::optional<std::string> message_id,
                                               std::chrono::milliseconds budget) {
  const asio::any_io_executor loop = co_await asio::this_coro::executor;
  auto wait = std::make_shared<CopyWait>(loop);
  wait->timer.expires_after(budget);
  AppendJob job = make_append_job(account, std::move(bytes), std::move(message_id), wait, loop);
  net::post_imap(mailbox_lane(account), net::ImapJob(std::move(job)));
  boost::system::error_code ec;
  co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (wait->done) {
    if (wait->error) std::rethrow_exception(wait->error);
    co_return std::move(*wait->outcome);
  }
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(asio::error::operation_aborted);
  throw BudgetExceeded{};
}

}  // namespace

namespace send_internal {

asio::awaitable<void> deliver_smtp(const SenderAccount& account, const BuiltMessage& msg,
                                   const std::vector<std::string>& recipients) {
  const core::mail::AccountView view = mail::account_view(account);
  if (!mail::missing_smtp_fields(view).empty()) throw MailSendError(MSG_SMTP_NOT_CONFIGURED);
  const core::mail::EnvelopeAddress from = core::mail::envelope_address(*account.mailbox_email);
  std::vector<core::mail::EnvelopeAddress> envelope;
  envelope.reserve(recipients.size());
  for (const std::string& r : recipients) envelope.push_back(core::mail::envelope_address(r));
  Secret secret{security::decrypt_secret(*account.smtp_password_encrypted, account.smtp_password_key_id)};

  const bool tls = view.smtp_use_ssl || view.smtp_use_tls;
  mail::SmtpClient client(mail::smtp_client_settings(view, mail::SMTP_SEND_TIMEOUT, tls ? net::default_mail_trust() : nullptr));
  std::optional<mail::SmtpDelivery> delivery;
  std::exception_ptr error;
  try {
    co_await client.connect();
    co_await client.ensure_hello();
    if (mail::plaintext_auth_off_loopback(client))
      throw SmtpPlaintextAuthRefused("the server offers no TLS: the password is not sent in clear");
    co_await client.login(*account.smtp_username, secret.value);
    delivery = co_await client.send_message(from, envelope, msg);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (!core::is_cancellation(error)) co_await client.quit();
    client.close();
    std::rethrow_exception(error);
  }
  // The message is accepted: whatever happens to QUIT leaves that standing.
  try {
    co_await client.quit();
  } catch (...) {
    client.close();
    if (core::is_cancellation(std::current_exception())) throw;
  }
  if (!delivery->refused.empty()) log_partial_refusal(account.id, delivery->refused.size());
}

asio::awaitable<void> deliver_gmail(const SenderAccount& account, BuiltMessage& msg,
                                    const std::vector<std::string>& bcc) {
  if (empty(account.gmail_refresh_token_encrypted)) throw MailSendError(MSG_GMAIL_NOT_AUTHORISED);
  if (!bcc.empty()) core::mail::append_address_header(msg, "Bcc", bcc);
  auto build = [account] { return mail::gmail_adapter_functions().build_credentials(account); };
  // A renewed access token stays in these credentials: the mail client does not store it.
  mail::OAuthCredentials credentials = co_await runtime::run_blocking(std::move(build));
  const mail::GmailHttp http = mail::gmail_http_for_this_process();
  mail::GmailClient client(credentials, http);
  co_await client.send_message(mail::send_body_for(msg.serialize()));
}

std::string sent_copy_bytes(const BuiltMessage& msg, const std::vector<std::string>& bcc) {
  if (bcc.empty()) return msg.serialize();
  BuiltMessage copy = msg;
  core::mail::append_address_header(copy, "Bcc", bcc);
  return copy.serialize();
}

asio::awaitable<void> copy_to_sent(const SenderAccount& account, const BuiltMessage& msg,
                                   const std::vector<std::string>& bcc, std::chrono::milliseconds budget) {
  if (empty(account.imap_host)) {
    log_copy_skipped(account.id, "no_imap");
    co_return;
  }
  std::optional<SentCopyOutcome> outcome;
  std::exception_ptr error;
  bool timed_out = false;
  try {
    outcome =
        co_await append_within(account, sent_copy_bytes(msg, bcc), msg.message.header("Message-ID"), budget);
  } catch (const BudgetExceeded&) {
    timed_out = true;
  } catch (...) {
    error = std::current_exception();
  }
  if (error && core::is_cancellation(error)) std::rethrow_exception(error);
  if (timed_out) {
    log_copy_timeout(account.id);
  } else if (error) {
    log_copy_failed(account.id, error);
  } else if (!outcome->folder) {
    log_copy_skipped(account.id, outcome->skipped_reason.value_or(""));
  } else {
    log_copy_done(account.id);
  }
}

}  // namespace send_internal

asio::awaitable<void> send_mail(SenderAccount account, std::vector<std::string> to,
                                std::vector<std::string> cc, std::vector<std::string> bcc,
                                std::string subject, std::string body_text,
                                std::optional<ReplyRef> reply_ref) {
  std::optional<MailMessageDetail> original;
  if (reply_ref) {
    std::shared_ptr<MailDriver> driver = get_driver(account);
    auto fetch = [driver, ref = *reply_ref] { return driver->get_message(ref.folder, ref.uid); };
    original = co_await run_driver(account, std::move(fetch));
  }
  auto compose = [account, to, cc, subject = std::move(subject), body_text = std::move(body_text), original] {
    return build_compose_message(account, to, cc, subject, body_text, original ? &*original : nullptr);
  };
  BuiltMessage msg = co_await runtime::run_blocking(std::move(compose));

  const std::string provider = normalised_provider(account);
  std::exception_ptr cancelled;  // during the copy: the mail has left all the same
  if (provider == "gmail") {
    co_await send_internal::deliver_gmail(account, msg, bcc);
  } else {
    std::vector<std::string> recipients = to;
    recipients.insert(recipients.end(), cc.begin(), cc.end());
    recipients.insert(recipients.end(), bcc.begin(), bcc.end());
    co_await send_internal::deliver_smtp(account, msg, recipients);
    try {
      co_await send_internal::copy_to_sent(account, msg, bcc);
    } catch (...) {
      cancelled = std::current_exception();
    }
  }
  invalidate_account(account.id);
  log_done(account.id, provider.empty() ? "smtp" : provider, to.size() + cc.size() + bcc.size(),
           reply_ref.has_value());
  if (cancelled) std::rethrow_exception(cancelled);
}

}  // namespace vokmar::mail_client
