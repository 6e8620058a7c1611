#include "vokmar/campaigns/engagement.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "vokmar/campaigns/errors.h"
#include "vokmar/models/sending.h"

namespace vokmar::campaigns {

std::vector<std::string> campaign_draft_ids(db::Session& s, const std::string& campaign_id) {
  return s.column<std::string>("SELECT id FROM draft WHERE campaign_id = ?", campaign_id);
}

// send_record has no index on draft_id: the sent records are read in one pass and kept when
// their draft is one of the campaign's; a send time is read only for the records kept.
std::vector<SentView> load_sent_records(db::Session& s, const std::vector<std::string>& draft_ids) {
  std::vector<SentView> out;
  if (draft_ids.empty()) return out;
  const std::unordered_set<std::string> drafts(draft_ids.begin(), draft_ids.end());
  auto rows = s.rows<std::string, std::string, std::string, std::optional<std::string>>(
      "SELECT draft_id, tracking_id, prospect_id, sent_at FROM send_record WHERE status = 'sent'");
  for (auto& [draft_id, tracking_id, prospect_id, sent_at] : rows) {
    if (!drafts.contains(draft_id)) continue;
    std::optional<core::DateTime> when;
    if (sent_at) {
      when = core::parse_stored_instant(*sent_at);
      if (!when) throw db::OperationalError("unreadable send time of a send record");
    }
    out.push_back({std::move(tracking_id), std::move(prospect_id), when});
  }
  return out;
}

std::vector<std::string> sent_prospect_ids(const std::vector<SentView>& sent) {
  std::vector<std::string> ids;
  ids.reserve(sent.size());
  for (const auto& r : sent) ids.push_back(r.prospect_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<EventView> load_sent_events(db::Session& s, const std::vector<SentView>& sent, bool with_timestamps) {
  std::vector<EventView> out;
  if (sent.empty()) return out;
  std::vector<std::string> ids;
  ids.reserve(sent.size());
  for (const auto& r : sent) ids.push_back(r.tracking_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  // When the campaign's messages hold a large share of all events, one pass over the table is
  // cheaper than one index lookup per message.
  const auto last_rowid = s.scalar<std::int64_t>("SELECT coalesce(max(rowid), 0) FROM tracking_event").value_or(0);
  if (static_cast<std::int64_t>(ids.size()) * 8 >= last_rowid) {
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    auto rows = s.rows<std::string, std::string, std::string>("SELECT tracking_id, event_type, timestamp FROM tracking_event");
    out.reserve(rows.size());
    for (auto& [tracking_id, event_type, timestamp] : rows) {
      if (!wanted.contains(tracking_id)) continue;
      core::DateTime when{};
      if (with_timestamps) {
        auto parsed = core::parse_stored_instant(timestamp);
        if (!parsed) throw db::OperationalError("unreadable instant of a tracking event");
        when = *parsed;
      }
      out.push_back({std::move(tracking_id), std::move(event_type), when});
    }
    return out;
  }
  for (auto& e : s.select_in<models::TrackingEvent>("tracking_id", ids))
    out.push_back({std::move(e.tracking_id), std::move(e.event_type.get()), e.timestamp});
  return out;
}

std::size_t EngagementSets::replied_total() const {
  std::size_t n = replied.size();
  for (const auto& id : auto_replied)
    if (!replied.contains(id)) ++n;
  return n;
}

EngagementSets engagement_sets(const std::vector<EventView>& events) {
  EngagementSets sets;
  for (const auto& e : events) {
    if (e.event_type == "open")
      sets.open.insert(e.tracking_id);
    else if (e.event_type == "click")
      sets.click.insert(e.tracking_id);
    else if (e.event_type == "replied")
      sets.replied.insert(e.tracking_id);
    else if (e.event_type == "auto_replied")
      sets.auto_replied.insert(e.tracking_id);
    else if (e.event_type == "bounced")
      sets.bounced.insert(e.tracking_id);
    else if (e.event_type == "opt_out")
      sets.opt_out.insert(e.tracking_id);
  }
  return sets;
}

bool campaign_exists(db::Session& s, const std::string& campaign_id) {
  return s.scalar<std::int64_t>("SELECT 1 FROM campaign WHERE id = ?", campaign_id).has_value();
}

void require_campaign(db::Session& s, const std::string& campaign_id) {
  if (!campaign_exists(s, campaign_id)) throw CampaignNotFoundError(CAMPAIGN_NOT_FOUND_TEXT);
}

}  // namespace vokmar::campaigns
