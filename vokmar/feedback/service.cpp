/*
 * Composes a feedback e-mail and sends it over one of two channels, reporting failures as feedback
 * errors. send_feedback drives it: it loads the accounts, ranks them, then goes either to
 * _deliver_via_account, which composes its own request, or to _build_message followed by _deliver.
 * Both paths go through _compose, so subject, plain text and attachment are put together the same
 * way. Database reads and composing run through run_blocking, while the sending itself is awaited.
 * The one mutable global is g_options, read and written under its mutex.
 */
#include "vokmar/feedback/service.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include <date/date.h>

#include "vokmar/config/settings.h"
#include "vokmar/core/cancellation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/mail/html.h"
#include "vokmar/core/mail/smtp_protocol.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/feedback/diagnostics.h"
#include "vokmar/mail/smtp_client.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/sending/transport_factory.h"

namespace vokmar::feedback {

namespace {

constexpr std::string_view kHtmlStyle =
    "font-family:-apple-system,Segoe UI,Roboto,Helvetica,Arial,sans-serif;font-size:14px;line-height:1.55;"
    "color:#1a1a1a";

std::mutex g_options_mu;
GlobalChannelOptions g_options;

// Returns a copy, so the lock is released before _deliver awaits the network; the copied
// shared_ptr keeps the trust alive even if the options are replaced meanwhile.
GlobalChannelOptions global_options() {
  std::lock_guard lock(g_options_mu);
  return g_options;
}

// A failure that is not one of the two feedback kinds becomes "Invio non riuscito: <Kind>", the
// cause nested; it is logged with its text, which the redacting log cleans of addresses.
[[noreturn]] void fail_with_kind(const std::exception& e) {
  const std::string kind = core::exception_type_name(e);
  core::log::warning("feedback.send_failed", {{"error", kind + ": " + e.what()}});
  // throw_with_nested captures the exception being handled, so this function has to be called from
  // inside a catch block, as send_feedback does.
  std::throw_with_nested(FeedbackError("Invio non riuscito: " + kind));
}

}  // namespace

std::string category_label(std::string_view category) {
  if (category == "bug") return "Segnalazione bug";
  if (category == "feature") return "Proposta di miglioramento";
  return std::string(category);
}

Composed _compose(std::string_view category, std::string_view message, std::string_view reporter_email) {
  Composed c;
  c.label = category_label(category);
  c.report = build_diagnostic_report();
  // Floored to whole seconds because %S would also print the fraction of a finer clock, and the
  // stamp goes into the attachment's file name: 14:07:09.512 gives 140709.
  c.stamp = date::format("%Y%m%d-%H%M%S", std::chrono::floor<std::chrono::seconds>(core::now_utc()));
  c.subject = "[Vokmar] " + c.label;
  c.body_plain = c.label;
  c.body_plain += "\n\nInviata da: ";
  c.body_plain += reporter_email.empty() ? std::string_view("non indicato") : reporter_email;
  c.body_plain += "\n\n--- Messaggio ---\n";
  c.body_plain += message;
  c.body_plain +=
      "\n\nIn allegato il rapporto diagnostico generato automaticamente (versione, configurazione non sensibile, "
      "statistiche d'uso).";
  return c;
}

core::mail::Attachment report_attachment(const Composed& parts) {
  return {.filename = "vokmar-diagnostica-" + parts.stamp + ".txt",
          .content = parts.report,
          .mime_type = "text/plain",
          .charset = "utf-8"};
}

std::string _plain_to_html(std::string_view body_plain) {
  std::string out = "<div style=\"" + std::string(kHtmlStyle) + "\">";
  out += core::mail::escape_text_lines(body_plain, "<br>");
  out += "</div>";
  return out;
}

core::mail::BuiltMessage _build_message(std::string_view category, std::string_view message,
                                        std::string_view reporter_email) {
  const Settings& settings = get_settings();
  const Composed parts = _compose(category, message, reporter_email);
  core::mail::PlainMessageArgs args;
  args.from = settings.smtp_user.empty() ? std::string(PLACEHOLDER_FROM) : settings.smtp_user;
  args.to = settings.vokmar_feedback_email;
  args.subject = parts.subject;
  // The From is the SMTP login, so Reply-To is what leads an answer back to the reporter; it is
  // empty when no address was given.
  args.reply_to = std::string(reporter_email);
  args.body_plain = parts.body_plain;
  args.attachments.push_back(report_attachment(parts));
  return core::mail::build_plain_message(args);
}

std::optional<models::SenderAccount> _pick_sender_account(const std::vector<models::SenderAccount>& accounts,
                                                          std::string_view reporter_email) {
  const std::string reporter = core::text::lower(core::text::strip(reporter_email));
  const models::SenderAccount* best = nullptr;
  // One below the lowest rank, so a sendable account that is neither own nor tested (rank 0) can
  // still be chosen.
  int best_rank = -1;
  for (const models::SenderAccount& account : accounts) {
    const std::string provider = core::text::lower(core::text::strip(account.provider));
    bool sendable = false;
    for (std::string_view p : _SENDABLE_PROVIDERS) sendable = sendable || provider == p;
    if (!sendable) continue;
    // Without the emptiness check, a report with no address would count an account with an empty
    // stored address as the reporter's own.
    const bool own = !reporter.empty() && core::text::lower(account.mailbox_email.get()) == reporter;
    const bool tested = account.last_test_success.has_value() && *account.last_test_success;
    // Own weighs 2 and tested 1, so ranks run from 0 to 3 and an untested own mailbox (2) beats a
    // tested one of somebody else (1).
    const int rank = (own ? 2 : 0) + (tested ? 1 : 0);
    // The strict comparison is what keeps the earlier account on a tie: ranks 1, 2, 2 choose the
    // second account, not the third.
    if (rank > best_rank) {
      best = &account;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

void set_global_channel_options_for_tests(GlobalChannelOptions options) {
  std::lock_guard lock(g_options_mu);
  g_options = std::move(options);
}

boost::asio::awaitable<void> _deliver_via_account(const models::SenderAccount& account, std::string category,
                                                  std::string message, std::string reporter_email) {
  const std::string to = get_settings().vokmar_feedback_email;
  // The lambda borrows the parameters by reference; they stay valid because this coroutine remains
  // suspended until the composing is done.
  const Composed parts = co_await runtime::run_blocking([&] { return _compose(category, message, reporter_email); });
  std::unique_ptr<core::mail::BaseSender> sender = sending::get_sender_for_account(account, false);
  core::mail::SendRequest request;
  request.mailbox = account.mailbox_email.get();
  request.to_email = to;
  request.subject = parts.subject;
  request.body_html = _plain_to_html(parts.body_plain);
  request.body_plain = parts.body_plain;
  request.attachments.push_back(report_attachment(parts));
  // The sender can report failure in its result instead of throwing, so success is checked here
  // and a failure becomes a FeedbackError, which send_feedback passes on unchanged.
  const core::mail::SendResult result = co_await sender->send(std::move(request));
  if (!result.success)
    throw FeedbackError("Invio via account fallito (" + result.error_code.value_or("") +
                        "): " + result.error_message.value_or(""));
}

boost::asio::awaitable<void> _deliver(core::mail::BuiltMessage msg) {
  const Settings& settings = get_settings();
  if (settings.smtp_host.empty() || settings.smtp_user.empty() || settings.smtp_password.empty())
    throw FeedbackNotConfiguredError(std::string(NOT_CONFIGURED_TEXT));
  // Checked before the cast to 16 bits below, which would wrap silently: 65537 would become port
  // 1.
  if (settings.smtp_port < 1 || settings.smtp_port > 65535)
    throw mail::SmtpSettingsError("the SMTP port " + std::to_string(settings.smtp_port) + " is out of range");
  const GlobalChannelOptions options = global_options();
  mail::SmtpSettings smtp;
  smtp.host = settings.smtp_host;
  smtp.port = static_cast<std::uint16_t>(settings.smtp_port);
  smtp.use_tls = true;  // STARTTLS, always and required, whatever the port
  smtp.timeout = options.timeout;
  smtp.trust = options.trust ? options.trust : net::default_mail_trust();
  const core::mail::EnvelopeAddress from = core::mail::envelope_address(settings.smtp_user);
  const std::vector<core::mail::EnvelopeAddress> to{core::mail::envelope_address(settings.vokmar_feedback_email)};
  mail::SmtpClient client(smtp);
  co_await client.connect();
  co_await client.login(settings.smtp_user, settings.smtp_password);
  const mail::SmtpDelivery delivery = co_await client.send_message(from, to, msg);
  // One recipient is given, so the first refusal tells the whole story; throwing here keeps a
  // refused message from being logged as sent.
  if (!delivery.refused.empty())
    throw mail::SmtpRecipientsRefused(delivery.refused.front().first + ": " + delivery.refused.front().second.describe());
  co_await client.quit();
}

// The strings are taken by value so that they live in the coroutine's frame across every
// suspension, whatever the caller does with its own.
boost::asio::awaitable<void> send_feedback(std::string category, std::string message, std::string reporter_email) {
  std::string via = "smtp_global";
  try {
    const auto accounts = co_await runtime::run_blocking(
        [] { return db::read_scope([](db::Session& s) { return s.select<models::SenderAccount>(); }); });
    const std::optional<models::SenderAccount> chosen = _pick_sender_account(accounts, reporter_email);
    if (chosen) {
      via = "account:" + chosen->provider;
      // The account is passed by reference; chosen sits in this frame and outlives the awaited
      // delivery.
      co_await _deliver_via_account(*chosen, category, message, reporter_email);
    } else {
      core::mail::BuiltMessage msg =
          co_await runtime::run_blocking([&] { return _build_message(category, message, reporter_email); });
      co_await _deliver(std::move(msg));
    }
  } catch (const FeedbackError&) {
    // Rethrown as it is, so FeedbackNotConfiguredError keeps the type that the route answers with
    // 503.
    throw;
  } catch (const std::exception& e) {
    // Tested before wrapping: a cancellation turned into a FeedbackError would look like a failed
    // delivery to the callers above.
    if (core::is_cancellation(std::current_exception())) throw;
    fail_with_kind(e);
  }
  core::log::info("feedback.sent", {{"category", category}, {"via", via}});
}

}  // namespace vokmar::feedback
