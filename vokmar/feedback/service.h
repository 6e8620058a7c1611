#pragma once
// Feedback delivery: one operator's bug report or improvement proposal e-mailed to the
// installation's feedback address with the diagnostic report attached, through one channel: a
// stored sender mailbox when one qualifies (the reporter's own first, then one whose last
// connection test passed, then the first), else the global SMTP settings (STARTTLS required,
// the shipped CA bundle only). One attempt, no fallback from a mailbox to the global channel.
//
// The mailboxes are read in a short unit of work; the delivery runs outside any unit (a Gmail
// token renewed on the way is stored by the Gmail adapter's own write-back).

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/models/users.h"
#include "vokmar/net/mail_connection.h"

namespace vokmar::feedback {

inline constexpr std::array<std::string_view, 2> FEEDBACK_CATEGORIES = {"bug", "feature"};
inline constexpr std::array<std::string_view, 2> _SENDABLE_PROVIDERS = {"smtp", "gmail"};

VOKMAR_DECLARE_ERROR(FeedbackError, core::Error);
VOKMAR_DECLARE_ERROR(FeedbackNotConfiguredError, FeedbackError);

inline constexpr std::string_view NOT_CONFIGURED_TEXT = "Nessun account mittente configurato e SMTP globale assente.";
// The From of a global message built while smtp_user is empty (such a message is never sent).
inline constexpr std::string_view PLACEHOLDER_FROM = "vokmar@localhost";

// The label of a category; a category outside the table is its own label.
std::string category_label(std::string_view category);

struct Composed {
  std::string label;
  std::string subject;
  std::string body_plain;
  std::string report;
  std::string stamp;  // composition instant in UTC, "%Y%m%d-%H%M%S"
};

// Builds the diagnostic report (blocking: it reads the database).
Composed _compose(std::string_view category, std::string_view message, std::string_view reporter_email);

// "vokmar-diagnostica-<stamp>.txt" with the report's bytes, text/plain.
core::mail::Attachment report_attachment(const Composed& parts);

// The text escaped for HTML ("&" first; "'" as "&#x27;"), line feeds as "<br>", carriage
// returns kept, in one styled div.
std::string _plain_to_html(std::string_view body_plain);

// The global channel's message (blocking: composes).
core::mail::BuiltMessage _build_message(std::string_view category, std::string_view message,
                                        std::string_view reporter_email);

// The mailbox that carries the feedback, or none when no mailbox's provider (trimmed,
// lower-cased) is "smtp" or "gmail". Ranked by (own, tested): own when the stored address
// lower-cased (not trimmed) equals the trimmed, lower-cased reporter's address; tested when the
// last connection test is exactly true. Ties: the first in the given order.
std::optional<models::SenderAccount> _pick_sender_account(const std::vector<models::SenderAccount>& accounts,
                                                          std::string_view reporter_email);

// Where the global channel's TLS trust comes from (none: the shipped bundle) and its time-out.
struct GlobalChannelOptions {
  std::shared_ptr<const net::MailTrust> trust;
  std::chrono::milliseconds timeout{30000};
};
// Tests replace what the global channel trusts; production never calls it.
void set_global_channel_options_for_tests(GlobalChannelOptions options);

boost::asio::awaitable<void> _deliver_via_account(const models::SenderAccount& account, std::string category,
                                                  std::string message, std::string reporter_email);
boost::asio::awaitable<void> _deliver(core::mail::BuiltMessage msg);

// Sends one feedback. Fails only with FeedbackNotConfiguredError or FeedbackError (the cause of
// any other failure nested); a cancellation passes through.
boost::asio::awaitable<void> send_feedback(std::string category, std::string message, std::string reporter_email);

}  // namespace vokmar::feedback
