#pragma once
// The send records of the campaign send loop: one row per attempt, written before the mail goes
// to the relay and rewritten once the outcome is known, so that a mail that may have left always
// leaves a trace. A row has one of three readings:
//   - "sent": the relay accepted the message;
//   - "failed" with an error code: the attempt failed for certain and may be tried again;
//   - "failed" without a code (none or empty): in doubt, the relay may have accepted it. The
//     contact is held for the campaign until the operator dequeues and approves the draft again.
// Counting readers count "sent" rows only; readers that match what comes back ignore the status.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/mail/base.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/research.h"
#include "vokmar/models/sending.h"

namespace vokmar::sending {

// Longest error message and provider summary stored, in code points.
inline constexpr std::size_t OUTCOME_TEXT_MAX_CHARS = 500;

// The message of a row in doubt; details of what happened follow it after a blank.
inline constexpr std::string_view IN_DOUBT_TEXT =
    "Esito dell'invio non noto: il server potrebbe averlo accettato.";
// What the operator reads for a draft held back by an earlier attempt of the campaign.
inline constexpr std::string_view HELD_IN_DOUBT_TEXT =
    "Invio precedente dall'esito incerto: verifica la posta inviata, poi togli la bozza dalla coda e "
    "riapprovala.";
inline constexpr std::string_view HELD_SENT_TEXT = "Contatto gi\xc3\xa0 raggiunto da questa campagna.";

// The short diagnostic kept of the provider's raw response: its "response" entry when that is
// a non-empty text, else the whole mapping as JSON; cut to OUTCOME_TEXT_MAX_CHARS. None for no
// or an empty response, and when the mapping cannot be written.
std::optional<std::string> provider_response_summary(const core::mail::SendResult& result);

// `text` cut to OUTCOME_TEXT_MAX_CHARS code points; none when that leaves nothing.
std::optional<std::string> outcome_text(std::optional<std::string_view> text);

// A "failed" row without an error code (none or empty): the relay may have taken the mail.
bool is_in_doubt(const models::SendRecord& row) noexcept;

// Why a draft may not go out now, judged from the send records of the campaign for its prospect.
enum class Hold { none, in_doubt, sent };

// A "sent" row for the prospect, of any draft of the campaign, holds it for good; a row in doubt
// holds it when written at or after `reviewed_at` (any row in doubt when that is none; a row
// without an instant counts as written now). In the caller's unit of work.
Hold send_hold(db::Session& s, const std::string& campaign_id, const std::string& prospect_id,
               const std::optional<core::DateTime>& reviewed_at);

// send_hold for several drafts of the campaign at once, read in one query: the hold of each
// draft by its id (Hold::none for a draft nothing holds).
std::map<std::string, Hold> send_holds(db::Session& s, const std::string& campaign_id,
                                       const std::vector<models::Draft>& drafts);

// The operator's text of a hold ("" for none).
std::string_view hold_text(Hold hold) noexcept;

// The row written ahead of a transport call: in doubt, with the attempt's ids and now.
models::SendRecord write_ahead_row(const std::string& draft_id, const std::string& prospect_id,
                                   const std::string& sender_account_id, const std::string& tracking_id,
                                   const std::string& message_id);

// The row of an accepted mail: "sent", the result's Message-ID (the attempt's when it has none),
// the result's instant and provider summary, no error.
void mark_sent(models::SendRecord& row, const core::mail::SendResult& result);

// The row of a definite failure: "failed" with `error_code` (UNKNOWN when none or empty).
void mark_failed(models::SendRecord& row, const std::optional<std::string>& error_code,
                 std::optional<std::string_view> error_message, std::optional<core::Instant> sent_at = std::nullopt,
                 std::optional<std::string> provider_response = std::nullopt);

// The row in doubt with what is known appended to IN_DOUBT_TEXT.
void mark_in_doubt(models::SendRecord& row, std::string_view detail,
                   std::optional<std::string> provider_response = std::nullopt);

// Best effort, in a unit of its own: inserts `row` (`insert`) or rewrites it. Any ordinary error
// is logged as "send_service.outcome_record_failed" with the draft's id; returns whether it
// was stored.
bool store_outcome(const models::SendRecord& row, bool insert);

}  // namespace vokmar::sending
