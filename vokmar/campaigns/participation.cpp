/*
 * Keeps the rows that tie prospects to campaigns and works out from them which drafts can still go
 * out. link and set_status both look the pair up through get_link before writing, and the bulk
 * readers share links_in_campaign. Which status may replace another, and what counts as sendable,
 * is decided by the sending policy and only applied here.
 */
#include "vokmar/campaigns/participation.h"

#include <algorithm>
#include <unordered_map>

#include "vokmar/core/log/log.h"
#include "vokmar/sending/policy.h"

namespace vokmar::campaigns {

namespace log = core::log;
using models::CampaignProspect;
using models::Draft;

std::optional<CampaignProspect> get_link(db::Session& s, const std::string& campaign_id,
                                         const std::string& prospect_id) {
  return s.first<CampaignProspect>("WHERE campaign_id = ? AND prospect_id = ?", campaign_id, prospect_id);
}

CampaignProspect link(db::Session& s, const std::string& campaign_id, const std::string& prospect_id,
                      const std::string& status) {
  // The lookup uses the caller's session, so it also finds a row inserted earlier in the same unit
  // of work. A caller that wants an existing row's status changed has to use set_status.
  if (auto existing = get_link(s, campaign_id, prospect_id)) return *existing;
  CampaignProspect row;
  row.campaign_id = campaign_id;
  row.prospect_id = prospect_id;
  row.status = status;
  s.insert(row);
  return row;
}

void set_status(db::Session& s, const std::optional<std::string>& campaign_id, const std::string& prospect_id,
                const std::string& status) {
  if (!campaign_id || campaign_id->empty()) {
    log::warning("campaign_prospects.set_status.no_campaign", {{"prospect_id", prospect_id}, {"status", status}});
    return;
  }
  auto row = get_link(s, *campaign_id, prospect_id);
  if (!row) {
    log::warning("campaign_prospects.set_status.no_link",
                 {{"campaign_id", *campaign_id}, {"prospect_id", prospect_id}, {"status", status}});
    return;
  }
  // Asked before the row is touched, so the log entry still shows the stored status beside the
  // refused one.
  if (!sending::may_overwrite_status(row->status, status)) {
    log::info("campaign_prospects.set_status.suppression_kept", {{"campaign_id", *campaign_id},
                                                                 {"prospect_id", prospect_id},
                                                                 {"current_status", row->status},
                                                                 {"refused_status", status}});
    return;
  }
  row->status = status;
  s.update(*row);
}

std::vector<CampaignProspect> links_in_campaign(db::Session& s, const std::string& campaign_id) {
  return s.select<CampaignProspect>("WHERE campaign_id = ?", campaign_id);
}

std::vector<std::string> prospect_ids_in_campaign(db::Session& s, const std::string& campaign_id,
                                                  const std::optional<std::vector<std::string>>& statuses) {
  // An empty list means no filter, the same as no list at all; it does not mean that nobody
  // matches.
  const bool filter = statuses && !statuses->empty();
  std::vector<std::string> ids;
  for (auto& row : links_in_campaign(s, campaign_id)) {
    if (filter && std::find(statuses->begin(), statuses->end(), row.status) == statuses->end()) continue;
    ids.push_back(*row.prospect_id);
  }
  return ids;
}

std::vector<Draft> sendable_approved_drafts(db::Session& s, const std::string& campaign_id) {
  auto drafts = s.select<Draft>("WHERE campaign_id = ? AND review_status = ?", campaign_id,
                                std::string(sending::REVIEW_STATUS_APPROVED));
  // Built once, so each draft needs one hash lookup instead of a query. A later row for the same
  // prospect replaces an earlier one.
  std::unordered_map<std::string, std::string> status_of;
  for (auto& row : links_in_campaign(s, campaign_id)) status_of[*row.prospect_id] = row.status;
  std::vector<Draft> out;
  for (auto& d : drafts) {
    auto it = status_of.find(*d.prospect_id);
    // A prospect without a participation row gets an empty status and is still put to the policy,
    // not skipped. The view points into the map, which must not change while it is in use.
    const std::string_view link_status = it == status_of.end() ? std::string_view() : std::string_view(it->second);
    // The condition reads the review status before the draft is moved out; `drafts` is not used
    // again after this loop.
    if (sending::is_sendable(d.review_status, link_status)) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace vokmar::campaigns
