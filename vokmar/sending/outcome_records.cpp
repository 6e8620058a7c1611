/*
 * Records how a send attempt ended and works out what earlier attempts mean for the next one. A
 * row starts out as failed without an error code, which is the mark of an attempt in doubt; the
 * mark_ functions then settle it and store_outcome writes it. If a run stops in between, a row
 * already stored still reads as in doubt. send_hold and send_holds fold such rows, and the sent
 * ones, into a verdict through the same rule.
 */
#include "vokmar/sending/outcome_records.h"

#include <exception>

#include "vokmar/core/time.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/text.h"
#include "vokmar/models/record.h"

namespace vokmar::sending {

namespace log = core::log;
using models::SendRecord;

// Missing and empty text both come out as nullopt.
std::optional<std::string> outcome_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string cut(core::text::head(*text, OUTCOME_TEXT_MAX_CHARS));
  if (cut.empty()) return std::nullopt;
  return cut;
}

std::optional<std::string> provider_response_summary(const core::mail::SendResult& result) {
  if (!result.raw_provider_response || result.raw_provider_response->empty()) return std::nullopt;
  const boost::json::object& raw = *result.raw_provider_response;
  // {"response":"250 OK","id":1} gives "250 OK"; if response is absent, empty or not a string, the
  // whole object is written out as JSON instead.
  if (const auto* response = raw.if_contains("response"); response && response->is_string()) {
    const boost::json::string& text = response->get_string();
    if (!text.empty()) return std::string(core::text::head(std::string_view(text), OUTCOME_TEXT_MAX_CHARS));
  }
  try {
    const std::string whole = core::text::json::dumps_spaced_utf8(raw);
    return std::string(core::text::head(whole, OUTCOME_TEXT_MAX_CHARS));
  } catch (const std::exception&) {
    // A response that cannot be written out costs only the summary, so the outcome itself can
    // still be recorded.
    return std::nullopt;
  }
}

bool is_in_doubt(const SendRecord& row) noexcept {
  return row.status == core::SEND_STATUS_FAILED && (!row.error_code || row.error_code->empty());
}

namespace {

// The hold so far once one more of the prospect's rows in the campaign is looked at.
Hold with_row(Hold hold, const SendRecord& row, const std::optional<core::DateTime>& reviewed_at) {
  // Sent outranks everything and is final, so the order of the rows does not change the result.
  if (hold == Hold::sent || row.status == core::SEND_STATUS_SENT) return Hold::sent;
  // With a review at 10:00, a doubtful row of 09:00 no longer holds, but one of exactly 10:00
  // does. Without a review, or without a time on the row, doubt holds.
  if (is_in_doubt(row) && (!reviewed_at || !row.sent_at || row.sent_at->instant() >= reviewed_at->instant()))
    return Hold::in_doubt;
  return hold;
}

}  // namespace

Hold send_hold(db::Session& s, const std::string& campaign_id, const std::string& prospect_id,
               const std::optional<core::DateTime>& reviewed_at) {
  // The draft of each of the prospect's rows is looked up by its key: a list of the campaign's
  // draft ids would be built anew at every call, and a campaign may hold tens of thousands.
  const auto rows = s.select<SendRecord>(
      "WHERE prospect_id = ? AND EXISTS (SELECT 1 FROM draft WHERE draft.id = send_record.draft_id "
      "AND draft.campaign_id = ?)",
      prospect_id, campaign_id);
  Hold hold = Hold::none;
  for (const SendRecord& row : rows) hold = with_row(hold, row, reviewed_at);
  return hold;
}

std::map<std::string, Hold> send_holds(db::Session& s, const std::string& campaign_id,
                                       const std::vector<models::Draft>& drafts) {
  std::map<std::string, Hold> out;
  if (drafts.empty()) return out;
  // Only the rows that can hold: sent, or failed without an error code.
  const auto rows = s.select<SendRecord>(
      "WHERE (status = ? OR (status = ? AND (error_code IS NULL OR error_code = ''))) AND EXISTS "
      "(SELECT 1 FROM draft WHERE draft.id = send_record.draft_id AND draft.campaign_id = ?)",
      std::string(core::SEND_STATUS_SENT), std::string(core::SEND_STATUS_FAILED), campaign_id);
  // The pointers refer into rows, which stays unchanged until the function returns. Grouping lets
  // one query serve all the drafts.
  std::map<std::string, std::vector<const SendRecord*>> by_prospect;
  for (const SendRecord& row : rows) by_prospect[row.prospect_id.get()].push_back(&row);
  for (const models::Draft& draft : drafts) {
    Hold hold = Hold::none;
    if (const auto it = by_prospect.find(draft.prospect_id.get()); it != by_prospect.end())
      for (const SendRecord* row : it->second) hold = with_row(hold, *row, draft.reviewed_at);
    // Drafts without any matching row get an entry too, with Hold::none.
    out[draft.id] = hold;
  }
  return out;
}

std::string_view hold_text(Hold hold) noexcept {
  switch (hold) {
    case Hold::in_doubt: return HELD_IN_DOUBT_TEXT;
    case Hold::sent: return HELD_SENT_TEXT;
    case Hold::none: break;
  }
  return "";
}

SendRecord write_ahead_row(const std::string& draft_id, const std::string& prospect_id,
                           const std::string& sender_account_id, const std::string& tracking_id,
                           const std::string& message_id) {
  SendRecord row;
  row.draft_id = draft_id;
  row.prospect_id = prospect_id;
  row.sender_account_id = sender_account_id;
  row.tracking_id = tracking_id;
  row.message_id = message_id;
  row.status = std::string(core::SEND_STATUS_FAILED);
  row.error_code = std::nullopt;
  row.error_message = std::string(IN_DOUBT_TEXT);
  // Set before the outcome is known, because with_row compares this time with the review.
  row.sent_at = core::utc_datetime(core::now_utc());
  return row;
}

void mark_sent(SendRecord& row, const core::mail::SendResult& result) {
  row.status = std::string(core::SEND_STATUS_SENT);
  // Without an id from the provider, the one given to write_ahead_row stays.
  if (result.message_id && !result.message_id->empty()) row.message_id = *result.message_id;
  row.sent_at = core::utc_datetime(result.sent_at);
  row.error_code = std::nullopt;
  row.error_message = std::nullopt;
  row.provider_response = provider_response_summary(result);
}

void mark_failed(SendRecord& row, const std::optional<std::string>& error_code,
                 std::optional<std::string_view> error_message, std::optional<core::Instant> sent_at,
                 std::optional<std::string> provider_response) {
  row.status = std::string(core::SEND_STATUS_FAILED);
  // A known failure must carry a code: left empty, is_in_doubt would take the row for an unsettled
  // attempt.
  row.error_code = error_code && !error_code->empty() ? *error_code : std::string(core::mail::ERR_UNKNOWN);
  row.error_message = outcome_text(error_message ? *error_message : std::string_view());
  if (sent_at) row.sent_at = core::utc_datetime(*sent_at);
  // Overwrites the earlier response even with nullopt, whereas mark_in_doubt keeps it when it is
  // given none.
  row.provider_response = std::move(provider_response);
}

void mark_in_doubt(SendRecord& row, std::string_view detail, std::optional<std::string> provider_response) {
  std::string text(IN_DOUBT_TEXT);
  if (!detail.empty()) {
    text += ' ';
    text += detail;
  }
  row.status = std::string(core::SEND_STATUS_FAILED);
  row.error_code = std::nullopt;
  // The fixed text stands first, so a cut at the limit takes from the end of the detail.
  row.error_message = outcome_text(text);
  if (provider_response) row.provider_response = std::move(provider_response);
}

bool store_outcome(const SendRecord& row, bool insert) {
  try {
    db::session_scope([&](db::Session& s) {
      if (insert)
        s.insert(row);
      else
        s.update(row);
    });
    return true;
  } catch (const std::exception&) {
    // The failure is logged and returned as false, so the caller must check the result to learn
    // that the row was not stored.
    log::exception("send_service.outcome_record_failed", {{"draft_id", *row.draft_id}});
    return false;
  }
}

}  // namespace vokmar::sending
