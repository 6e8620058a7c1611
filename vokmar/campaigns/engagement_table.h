#pragma once
// The per-prospect engagement table of a campaign: one row per sent message whose prospect still
// exists, with four flags (opened, clicked, replied by a person, opted out), newest send first,
// optionally narrowed to the rows with one kind of event, and paged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace vokmar::campaigns {

struct EngagementRow {
  std::string prospect_id;
  std::string full_name;
  std::string email;
  std::string company;
  std::string category;
  std::optional<std::string> sent_at;  // ISO 8601 UTC text
  bool opened = false;
  bool clicked = false;
  bool replied = false;
  bool opted_out = false;
  std::string status;  // the prospect record's own status

  boost::json::object to_json() const;
};

struct EngagementPage {
  std::vector<EngagementRow> items;
  std::int64_t total = 0;
  std::int64_t page = 1;
  std::int64_t page_size = 100;

  boost::json::object to_json() const;
};

// `event_type`: "open", "click", "reply" or "opt_out" keeps the rows with that flag; absent or
// empty keeps every row; any other value keeps none. `page` and `page_size` are echoed as given.
// CampaignNotFoundError.
EngagementPage tracking_prospects(const std::string& campaign_id, const std::optional<std::string>& event_type,
                                  std::int64_t page, std::int64_t page_size);

}  // namespace vokmar::campaigns
