#pragma once
// What an answer to a sent campaign mail is: "bounced", "opted_out", "auto_replied" or "replied",
// and which address a delivery report says failed. Pure text logic on the answer's sender,
// subject and preview: no database, network or settings. Every operation is thread-safe and
// raises nothing on any text; a pattern that gives up at its limits counts as no match.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/mail/delivery_report.h"

#include "vokmar/core/text/regex.h"

namespace vokmar::tracking {

// The outcomes, in their order of precedence.
inline constexpr std::string_view REPLY_BOUNCED = "bounced";
inline constexpr std::string_view REPLY_OPTED_OUT = "opted_out";
inline constexpr std::string_view REPLY_AUTO_REPLIED = "auto_replied";
inline constexpr std::string_view REPLY_REPLIED = "replied";

using core::mail::_BOUNCE_SENDER_LOCALS;
using core::mail::_is_bounce_sender;

// The smallest number of words a normalised footer needs to be subtracted from an answer.
inline constexpr std::size_t _FOOTER_SUBTRACT_MIN_WORDS = 4;

// The compiled patterns, shared read-only.
namespace reply_patterns {
const core::text::regex::Regex& bounce();           // wording of a delivery report
const core::text::regex::Regex& fallback_email();   // any address-shaped token
const core::text::regex::Regex& quote_header();     // a line that starts quoted material
const core::text::regex::Regex& opt_out();          // an opt-out phrase
const core::text::regex::Regex& opt_out_exact();    // a text that is only "stop" or "basta"
const core::text::regex::Regex& auto_reply_subject();
const core::text::regex::Regex& auto_reply_body();
const core::text::regex::Regex& white_space();      // "\s+"
const core::text::regex::Regex& delay_warning();    // wording of a report that is only a warning
// The recipient labels of a delivery report, each at the start of a line (blanks before it
// allowed): Final-Recipient and Original-Recipient; then Original-To and To.
const core::text::regex::Regex& report_recipient();
const core::text::regex::Regex& other_recipient();
}  // namespace reply_patterns

// White space runs become one space, the ends are trimmed, then full case folding ("ß" -> "ss").
std::string _normalize_ws(std::string_view text);

// The lines the writer of a reply added: lines beginning (after blanks) with ">" are dropped, and
// the first quote header line ends the text; the rest joined with "\n".
std::string _strip_quoted_text(std::string_view body);

// The lower-cased address a delivery report says failed, or none. Candidates in order: addresses
// after a Final-Recipient or Original-Recipient label, then after an Original-To or To label
// (labels only at a line's start, so Delivered-To and Reply-To are no labels), then any
// address-shaped token. A mail-system address and `own_address` (the polled mailbox, compared
// without regard to case) are never returned: the search moves on to the next candidate.
std::optional<std::string> _extract_bounced_recipient(std::string_view body, std::string_view own_address = {});
// Every candidate of that search, in its order, without repeats: a report that copies other
// addresses before the failed one still names it.
std::vector<std::string> _bounced_recipient_candidates(std::string_view body, std::string_view own_address = {});

// The outcome for an answer, by the steps: mail-system sender; report wording in subject and
// whole preview; opt-out phrase in the normalised subject and new text (the campaign footer
// `known_footer` subtracted when it has at least four words); the bare word stop or basta;
// automatic-reply wording in the raw subject or preview; otherwise a reply.
// What an answer's headers and parts say besides its text.
struct ReplySignals {
  bool delivery_status = false;                             // it holds a delivery-status part
  std::vector<core::mail::ReportRecipient> report_recipients;  // that part's recipient blocks
  bool auto_submitted = false;                              // it carries an automatic-answer header
};

// True for a report whose every recipient block says the delivery is only delayed: its Action is
// "delayed", or it gives no Action and a 4.x.x Status. Such a report changes nothing.
bool _is_delay_warning(const std::vector<core::mail::ReportRecipient>& recipients);

// True when a delivery-status part tells of a failure: no recipient block at all, or one whose
// Action is other than "delivered", "relayed" or "expanded" (no Action: a Status other than
// 2.x.x). Delay warnings are told apart before (_is_delay_warning).
bool _reports_failure(const std::vector<core::mail::ReportRecipient>& recipients);

// The outcome for an answer with what its headers and parts say: none for a delay warning (by its
// recipient blocks, or, for a report from a mail system without any, by its wording), then
// the steps of _classify_message, where a delivery-status part that reports a failure is a bounce
// whatever its sender (after the mail-system sender), and an automatic-answer header an automatic
// reply (after the opt-out steps).
std::optional<std::string_view> classify_reply(std::string_view subject, std::string_view body_preview,
                                               std::string_view from_email,
                                               const std::optional<std::string>& known_footer,
                                               const ReplySignals& signals);

std::string_view _classify_message(std::string_view subject, std::string_view body_preview,
                                   std::string_view from_email = {},
                                   const std::optional<std::string>& known_footer = std::nullopt);

}  // namespace vokmar::tracking
