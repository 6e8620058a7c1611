#pragma once
// The replies inbox of a campaign: what came back from its sent mail (replies written by a
// person, opt-outs and bounces), one item per tracking event, newest first, with the three
// totals. Automatic replies, opens and clicks never appear in it. Failed send attempts count
// here: a reply or bounce matched to one is listed like any other.

#include <string>

#include <boost/json/object.hpp>

namespace vokmar::campaigns {

// `kind`: "replied", "opted_out", "bounced" or "all"; any other value acts as "all".
// CampaignNotFoundError.
boost::json::object replies_inbox(const std::string& campaign_id, const std::string& kind);

}  // namespace vokmar::campaigns
