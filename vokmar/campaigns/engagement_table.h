#pragma once
// The per-prospect engagement table of a campaign: one row per sent message whose prospect still
// exists, with four flags (opened, clicked, replied by a person, opted out), newest send first,
// optionally narrowed to the rows with one kind of event, and paged.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/campaigns/engagement.h"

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

// The same page walked without building its rows, for a reader that writes them its own way.
struct TableWalk {
  // Called once the page is known, before the others: its count of distinct prospects and of rows.
  std::function<void(std::size_t prospects, std::size_t rows)> sized;
  // Each of the page's prospects once, by its slot (below the count given to `sized`), in no
  // particular order: columns 1 to 5 of the row are full_name, email, company_name, category and
  // status.
  std::function<void(std::uint32_t slot, sqlite3_stmt* row)> prospect;
  // The page's rows in order: the sent record, the slot of its prospect and the sends it belongs
  // to (its prospect id, its flags).
  std::function<void(const SentRecord& record, std::uint32_t slot, const CampaignSends& sends)> row;
};
// Returns the count of rows of the whole table (the page's `total`). Inside a unit of work.
// CampaignNotFoundError.
std::int64_t walk_tracking_prospects(db::Session& s, const std::string& campaign_id,
                                     const std::optional<std::string>& event_type, std::int64_t page,
                                     std::int64_t page_size, const TableWalk& walk);

}  // namespace vokmar::campaigns
