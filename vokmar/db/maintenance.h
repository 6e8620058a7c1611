#pragma once
// Explicit deletion of a campaign, of a contact, and of orphaned rows. Nothing cascades in the
// database, so these are the only ways dependent rows go; the audit log is never touched.

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/db/engine.h"

namespace vokmar::maintenance {

// The campaign or contact to delete does not exist.
VOKMAR_DECLARE_ERROR(NotFoundError, core::ValueError);

// Ordered counts of deleted rows; every key of an operation is present, 0 where nothing went.
class Counts {
 public:
  Counts(std::initializer_list<std::string_view> keys);
  std::int64_t& operator[](std::string_view key);
  std::int64_t at(std::string_view key) const;
  const std::vector<std::pair<std::string, std::int64_t>>& items() const { return items_; }
  boost::json::object to_json() const;
  bool operator==(const Counts&) const = default;

 private:
  std::vector<std::pair<std::string, std::int64_t>> items_;
};

// Deletes the campaign with its briefs (rows, then their files), drafts, send runs and
// participations; with `delete_prospects`, also the contacts that take part in no other campaign,
// with their research, send records and tracking events. NotFoundError when there is no campaign.
// Keys: briefs, drafts, send_runs, research, send_records, tracking_events, prospects, links, campaigns.
Counts delete_campaign(const std::string& campaign_id, bool delete_prospects);

// Deletes the contact with its participations and drafts in every campaign, and its research,
// send records and tracking events. NotFoundError when there is no contact.
// Keys: links, drafts, research, send_records, tracking_events, prospects.
Counts delete_prospect(const std::string& prospect_id);

// Deletes the rows that point to a campaign or contact that no longer exists (never a contact).
// Keys: links, drafts, research, send_records, tracking_events, send_runs, briefs.
Counts purge_orphans();

// Research, send records and tracking events of the contacts, inside the caller's unit of work.
// Keys: research, send_records, tracking_events.
Counts delete_prospect_history(db::Session& session, const std::set<std::string>& prospect_ids);

// Removes brief files under the uploads directory, best-effort: an empty path is skipped, a
// missing file is no error, any other failure is the warning "maintenance.brief_file_unlink_failed".
void delete_brief_files(const std::vector<std::string>& file_paths);

}  // namespace vokmar::maintenance
