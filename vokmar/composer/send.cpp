/*
 * Takes one compose request through its checks, a ticket against identical sends, the building of
 * the message and the transport call, then turns the outcome into an answer or an HTTP error. The
 * language tag is tested on the event loop; the other checks run as one job on the worker pool and
 * hand back a Checked value. The ticket is a local of the coroutine, so it spans the whole
 * transport call however that ends.
 */
#include "vokmar/composer/send.h"

#include <exception>
#include <utility>

#include "vokmar/config/settings.h"
#include "vokmar/core/ingestion/email_validation.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/http/http_error.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/mailboxes/service.h"
#include "vokmar/signatures/service.h"

namespace vokmar::composer {

namespace json = boost::json;
namespace log = core::log;

namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The checked request: what is sent from here on.
struct Checked {
  models::SenderAccount mailbox;
  std::string to_email;
  std::string subject;
};

// Keeps an absent value (null) apart from an empty string in the log.
log::Value optional_text(const std::optional<std::string>& v) { return v ? log::Value(*v) : log::Value(nullptr); }

}  // namespace

// Walks the tag from hyphen to hyphen. In "en-GB" the dash at 2 yields "en", then start becomes 3
// and "GB" is the last part. In "en-" start reaches the length, which substr accepts, and the
// empty part fails the size test.
bool is_language_tag(std::string_view tag) noexcept {
  if (tag.empty()) return true;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t dash = tag.find('-', start);
    const std::string_view part = tag.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (part.size() < (first ? 2u : 1u) || part.size() > 8) return false;
    // Digits count from the second part on, so "de-1996" passes and "e1" fails.
    for (char c : part)
      if (!(ascii_letter(c) || (!first && ascii_digit(c)))) return false;
    if (dash == std::string_view::npos) return true;
    start = dash + 1;
    first = false;
  }
}

boost::asio::awaitable<json::object> compose_send(ComposeSendRequest request, ScopeReader member_scope,
                                                  SenderPort& port, InFlightSends& in_flight) {
  // The language goes into the HTML document and a header: only a well-formed tag is accepted.
  const std::string lang(core::text::strip(request.lang));
  if (!is_language_tag(lang)) throw http::UnprocessableEntity(INVALID_LANG);

  // The references point at coroutine parameters, which live in the coroutine frame and not on the
  // caller's stack.
  auto check = [&request, &member_scope]() -> Checked {
    auto mailbox = mailboxes::get_sender_account(request.sender_account_id);
    if (!mailbox) throw http::NotFound(MAILBOX_NOT_FOUND);
    // A member learns nothing of other operators' mailboxes: the same answer as a missing one.
    const std::optional<std::string> scope = member_scope();
    if (scope && *scope != *mailbox->owner_user_id) throw http::NotFound(MAILBOX_NOT_FOUND);
    // Nor may he sign with a colleague's signature and images.
    if (scope && request.append_signature && request.user_id && !request.user_id->empty() &&
        *request.user_id != *scope)
      throw http::NotFound(OPERATOR_NOT_FOUND);
    std::optional<std::string> to = core::ingestion::validate_email_address(request.to_email);
    // Quotes the recipient as received, surrounding spaces included.
    if (!to) throw http::BadRequest(INVALID_RECIPIENT_PREFIX + request.to_email);
    std::string subject(core::text::strip(request.subject));
    if (subject.empty()) throw http::BadRequest(EMPTY_SUBJECT);
    // Stripping came first, so a trailing line break is dropped and accepted; one inside the
    // subject could start a further mail header.
    if (subject.find_first_of("\r\n") != std::string::npos) throw http::BadRequest(SUBJECT_LINE_BREAK);
    if (core::text::strip(request.body_html).empty() && core::text::strip(request.body_plain).empty())
      throw http::BadRequest(EMPTY_BODY);
    return Checked{std::move(*mailbox), std::move(*to), std::move(subject)};
  };
  const Checked checked = co_await runtime::run_blocking(check);

  // Compares the normalised recipient and trimmed subject, so other spacing does not make a new
  // send. Must precede the building of the mail, which moves both bodies out of the request.
  const auto ticket = in_flight.try_begin(checked.mailbox.id, checked.to_email, checked.subject, request.body_html,
                                          request.body_plain);
  if (!ticket) throw http::Conflict(SEND_IN_PROGRESS);

  ComposedMail mail{.from = *checked.mailbox.mailbox_email,
                    .to_email = checked.to_email,
                    .subject = checked.subject,
                    .body_html = std::move(request.body_html),
                    .body_plain = std::move(request.body_plain),
                    .signature_html = {},
                    .signature_text = {},
                    .lang = lang,
                    .footer_link = std::nullopt};
  if (request.append_signature && request.user_id && !request.user_id->empty()) {
    const std::string user_id = *request.user_id;
    auto lookup = [user_id] { return signatures::get_signature(user_id); };
    std::tie(mail.signature_html, mail.signature_text) = co_await runtime::run_blocking(lookup);
  }
  const Settings& settings = get_settings();
  if (settings.brand_footer_enabled) mail.footer_link = settings.vokmar_waitlist_url;

  // Stays outside the try block and ahead of the start event: what sender_for throws leaves
  // unlogged and is not turned into a 502.
  std::unique_ptr<MailTransport> transport = port.sender_for(checked.mailbox);
  const std::string account = *checked.mailbox.mailbox_email;
  log::info("compose.send.start", {{"account", account}, {"provider", checked.mailbox.provider}});

  SendResult result;
  std::exception_ptr failure;
  try {
    result = co_await transport->send(std::move(mail));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancelled send is no provider failure: it goes on unchanged, without an error event or a
    // 502.
    if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
    const std::string error = core::exception_message(failure);
    log::error("compose.send.exception", {{"account", account}, {"error", error}});
    throw http::BadGateway(SEND_ERROR_PREFIX + error);
  }
  if (!result.success) {
    log::warning("compose.send.failed", {{"account", account},
                                         {"error_code", optional_text(result.error_code)},
                                         {"error", optional_text(result.error_message)}});
    // An empty message counts as none, so the caller still gets a readable text.
    const bool has_message = result.error_message && !result.error_message->empty();
    throw http::BadGateway(has_message ? *result.error_message : std::string(PROVIDER_FAILED));
  }
  log::info("compose.send.done", {{"account", account}, {"message_id", optional_text(result.message_id)}});
  co_return json::object{{"success", true},
                         {"message_id", result.message_id ? json::value(*result.message_id) : json::value(nullptr)},
                         {"to", checked.to_email}};
}

}  // namespace vokmar::composer
