#pragma once
// The dashboard figures of one campaign: participations by status, prospects by category, drafts
// waiting for review, and the sent messages with their engagement. Read in one read-only unit of
// work on every call; nothing is kept.

#include <string>

#include <boost/json/object.hpp>

namespace vokmar::campaigns {

// CampaignNotFoundError when the campaign does not exist.
boost::json::object campaign_stats(const std::string& campaign_id);

}  // namespace vokmar::campaigns
