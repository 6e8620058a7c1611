#pragma once
// What a campaign's sent mail got back, as the dashboard, the engagement report and the
// per-prospect table count it. A sent record is a send attempt of one of the campaign's drafts
// that the transport accepted (status "sent"); the campaign's events are the tracking events
// carrying the tracking id of one of its sent records. Failed attempts and their events are never
// read. Engagement is counted per sent message (distinct tracking ids), never per event.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::campaigns {

// The fields of a sent record that the figures read.
struct SentView {
  std::string tracking_id;
  std::string prospect_id;
  std::optional<core::DateTime> sent_at;
};

// The fields of a tracking event that the figures read.
struct EventView {
  std::string tracking_id;
  std::string event_type;
  core::DateTime timestamp;  // left empty when not asked for
};

// The ids of the campaign's drafts, of every review status.
std::vector<std::string> campaign_draft_ids(db::Session& s, const std::string& campaign_id);

// The sent records of these drafts, in the order the store returns them.
std::vector<SentView> load_sent_records(db::Session& s, const std::vector<std::string>& draft_ids);
// The distinct prospect ids of these sent records.
std::vector<std::string> sent_prospect_ids(const std::vector<SentView>& sent);
// The events of these sent records, in the order the store returns them.
std::vector<EventView> load_sent_events(db::Session& s, const std::vector<SentView>& sent, bool with_timestamps = true);

// Tracking ids of the sent messages with at least one event of each kind.
struct EngagementSets {
  std::unordered_set<std::string> open, click, replied, auto_replied, bounced, opt_out;

  // Replied by a person, or by an automatic reply, or both.
  bool any_reply(const std::string& tracking_id) const {
    return replied.contains(tracking_id) || auto_replied.contains(tracking_id);
  }
  // Size of the union of the two reply sets.
  std::size_t replied_total() const;
};

EngagementSets engagement_sets(const std::vector<EventView>& events);

// True when the campaign exists.
bool campaign_exists(db::Session& s, const std::string& campaign_id);
// CampaignNotFoundError ("Campagna non trovata") unless the campaign exists.
void require_campaign(db::Session& s, const std::string& campaign_id);

}  // namespace vokmar::campaigns
