#include "vokmar/campaigns/engagement.h"

#include "vokmar/campaigns/errors.h"

namespace vokmar::campaigns {

// The campaign's sent records are selected through their drafts in the statement itself, so no
// id list is bound, however large the campaign.
std::vector<SentView> load_sent_records(db::Session& s, const std::string& campaign_id) {
  auto rows = s.rows<std::string, std::string, std::optional<core::DateTime>>(
      "SELECT tracking_id, prospect_id, sent_at FROM send_record WHERE status = 'sent' AND draft_id IN "
      "(SELECT id FROM draft WHERE campaign_id = ?)",
      campaign_id);
  std::vector<SentView> out;
  out.reserve(rows.size());
  for (auto& [tracking_id, prospect_id, sent_at] : rows)
    out.push_back({std::move(tracking_id), std::move(prospect_id), sent_at});
  return out;
}

std::vector<EventView> load_sent_events(db::Session& s, const std::string& campaign_id, bool with_timestamps) {
  std::vector<EventView> out;
  if (with_timestamps) {
    auto rows = s.rows<std::string, std::string, core::DateTime>(
        "SELECT tracking_id, event_type, timestamp FROM tracking_event WHERE tracking_id IN "
        "(SELECT tracking_id FROM send_record WHERE status = 'sent' AND draft_id IN "
        "(SELECT id FROM draft WHERE campaign_id = ?))",
        campaign_id);
    out.reserve(rows.size());
    for (auto& [tracking_id, event_type, timestamp] : rows)
      out.push_back({std::move(tracking_id), std::move(event_type), timestamp});
  } else {
    auto rows = s.rows<std::string, std::string>(
        "SELECT tracking_id, event_type FROM tracking_event WHERE tracking_id IN "
        "(SELECT tracking_id FROM send_record WHERE status = 'sent' AND draft_id IN "
        "(SELECT id FROM draft WHERE campaign_id = ?))",
        campaign_id);
    out.reserve(rows.size());
    for (auto& [tracking_id, event_type] : rows) out.push_back({std::move(tracking_id), std::move(event_type), {}});
  }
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
