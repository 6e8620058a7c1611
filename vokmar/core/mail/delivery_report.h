#pragma once
// Delivery reports as mail systems write them: who sent one (the mail-system senders), and what a
// report says (RFC 3464 delivery-status fields, the returned message's Message-ID of RFC 6522).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::mail {

// Fragments of a sender's local part that mark a mail system (plain substrings).
inline constexpr std::string_view _BOUNCE_SENDER_LOCALS[] = {
    "mailer-daemon", "mailerdaemon", "postmaster",  "mail-delivery-subsystem", "mail.daemon", "mailer_daemon",
    "mdaemon",       "mail.delivery.system"};

// Whether the sender names a mail system: one of _BOUNCE_SENDER_LOCALS in the lower-cased text
// before its first "@" (a display name included).
bool _is_bounce_sender(std::string_view from_email);

// One recipient block of a delivery-status part.
struct ReportRecipient {
  std::string address;  // Final-Recipient, else Original-Recipient: the address, lower-cased
  std::string action;   // Action, lower-cased; empty when not given
  std::string status;   // Status as written (e.g. "5.1.1"); empty when not given

  bool operator==(const ReportRecipient&) const = default;
};

// What a message says as a delivery report.
struct DeliveryReport {
  bool delivery_status = false;                    // it holds a message/delivery-status part
  std::vector<ReportRecipient> recipients;         // its recipient blocks, in order
  std::optional<std::string> returned_message_id;  // of the returned message or its headers

  bool operator==(const DeliveryReport&) const = default;
};

// The recipient blocks of a delivery-status part's text (blocks separated by empty lines, folded
// lines joined); blocks without a recipient, an Action or a Status are the per-message fields.
std::vector<ReportRecipient> read_delivery_status(std::string_view text);

// The report a message holds: a message/delivery-status part in its own parts, or else in the
// parts of a message/rfc822 part one level down (a report forwarded inside a wrapper); the
// Message-ID of the message/rfc822 or text/rfc822-headers part beside it. Nothing for a message
// that holds none, or whose bytes cannot be read.
DeliveryReport read_delivery_report(std::string_view message_bytes);

// True when `content_type` (a Content-Type value) names a multipart message: one that may carry a
// report and whose parts are then read.
bool may_hold_report(std::string_view content_type);

// True for a header set that marks an automatic answer (RFC 3834 Auto-Submitted other than "no",
// any X-Autoreply, Precedence "auto_reply"); values as they stand, none when absent.
bool marks_auto_reply(const std::optional<std::string>& auto_submitted, const std::optional<std::string>& x_autoreply,
                      const std::optional<std::string>& precedence);

}  // namespace vokmar::core::mail
