#include "vokmar/campaigns/engagement.h"

#include "vokmar/campaigns/errors.h"
#include "vokmar/models/columns.h"

namespace vokmar::campaigns {

std::uint8_t event_bit(std::string_view event_type) {
  if (event_type == "open") return EVENT_OPEN;
  if (event_type == "click") return EVENT_CLICK;
  if (event_type == "replied") return EVENT_REPLIED;
  if (event_type == "auto_replied") return EVENT_AUTO_REPLIED;
  if (event_type == "bounced") return EVENT_BOUNCED;
  if (event_type == "opt_out") return EVENT_OPT_OUT;
  return 0;
}

std::int64_t CampaignSends::messages_with(std::uint8_t bits) const {
  std::int64_t n = 0;
  for (const std::uint8_t k : kinds)
    if ((k & bits) != 0) ++n;
  return n;
}

void for_each_row_among(db::Session& s, const db::Sql& select, const db::Sql& last_rowid, std::string_view column,
                        const IdIndex& ids, const std::function<void(std::uint32_t, sqlite3_stmt*)>& f) {
  if (ids.empty()) return;
  const auto visit = [&](sqlite3_stmt* st) {
    const std::uint32_t n = ids.find(column_text(st, 0));
    if (n != IdIndex::NONE) f(n, st);
  };
  // One pass costs about as much as eight index lookups per wanted row.
  const auto rows = s.scalar<std::int64_t>(last_rowid).value_or(0);
  if (static_cast<std::int64_t>(ids.size()) * 8 >= rows)
    s.for_each_row(select, visit);
  else
    s.for_each_row_in(select, column, ids.texts(), visit);
}

CampaignSends read_campaign_sends(db::Session& s, const std::string& campaign_id, const SendsReading& reading) {
  CampaignSends out;
  IdIndex drafts;
  s.for_each_row(
      "SELECT id, review_status FROM draft WHERE campaign_id = ?",
      [&](sqlite3_stmt* st) {
        drafts.add(column_text(st, 0));
        if (reading.on_draft) reading.on_draft(st);
      },
      campaign_id);
  if (drafts.empty()) return out;

  // The sent records, in rowid order.
  const auto add_record = [&](sqlite3_stmt* st) {
    SentRecord r;
    r.tracking = out.tracking_ids.add(column_text(st, 1));
    if (reading.prospects) r.prospect = out.prospect_ids.add(column_text(st, 2));
    if (reading.sent_at && sqlite3_column_type(st, 3) != SQLITE_NULL) {
      core::DateTime when{};
      if (!models::read_value(st, 3, when)) throw db::OperationalError("unreadable send time of a send record");
      r.sent_at = when;
    }
    out.records.push_back(r);
  };
  // send_record has no index on draft_id: one pass over it keeps the records of these drafts.
  s.for_each_row("SELECT draft_id, tracking_id, prospect_id, sent_at FROM send_record WHERE status = 'sent' ORDER BY rowid",
                 [&](sqlite3_stmt* st) {
                   if (drafts.contains(column_text(st, 0))) add_record(st);
                 });

  out.kinds.assign(out.tracking_ids.size(), 0);
  for_each_row_among(s, "SELECT tracking_id, event_type, timestamp FROM tracking_event",
                     "SELECT coalesce(max(rowid), 0) FROM tracking_event", "tracking_id", out.tracking_ids,
                     [&](std::uint32_t tracking, sqlite3_stmt* st) {
                       const std::uint8_t kind = event_bit(column_text(st, 1));
                       if (kind == 0) return;
                       out.kinds[tracking] |= kind;
                       if (reading.on_event) reading.on_event(tracking, kind, st);
                     });
  return out;
}

bool campaign_exists(db::Session& s, const std::string& campaign_id) {
  return s.scalar<std::int64_t>("SELECT 1 FROM campaign WHERE id = ?", campaign_id).has_value();
}

void require_campaign(db::Session& s, const std::string& campaign_id) {
  if (!campaign_exists(s, campaign_id)) throw CampaignNotFoundError(CAMPAIGN_NOT_FOUND_TEXT);
}

}  // namespace vokmar::campaigns
