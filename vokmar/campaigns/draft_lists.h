#pragma once
// The review screen's view of a campaign's drafts: one page of drafts (filtered by review status
// and a search text, pending first and newest first), the ids of every draft the same filters
// select, and the pruning of the prospects whose latest draft is judged irrelevant to the offer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace vokmar::campaigns {

inline constexpr std::int64_t DRAFTS_PAGE_SIZE_MAX = 500;
// An offer-relevance score strictly below this is red.
inline constexpr std::int64_t OFFER_RELEVANCE_LOW = 35;

struct DraftFilter {
  std::optional<std::string> status;  // absent or empty: every review status
  std::optional<std::string> q;       // absent or empty: no search
};

// {items, total, page, page_size} with the clamped page and page size. CampaignNotFoundError.
boost::json::object list_campaign_drafts(const std::string& campaign_id, const DraftFilter& filter, std::int64_t page,
                                         std::int64_t page_size);

// {ids, total}: every draft of the filtered set, in the order read. CampaignNotFoundError.
boost::json::object list_campaign_draft_ids(const std::string& campaign_id, const DraftFilter& filter);

struct PruneResult {
  std::vector<std::string> prospect_ids;  // the removed prospects, in the order of their first draft
  boost::json::object to_json() const;
};

// Removes from the campaign every prospect whose latest draft is pending with an offer-relevance
// score below OFFER_RELEVANCE_LOW: its participation rows and its drafts in this campaign go,
// except the drafts that were sent, which stay with their send records as the campaign's
// history. One unit of work. CampaignNotFoundError.
PruneResult prune_irrelevant_prospects(const std::string& campaign_id);

}  // namespace vokmar::campaigns
