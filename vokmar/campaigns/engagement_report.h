#pragma once
// The engagement report of a campaign: how its sent messages fared (opened, clicked, replied by a
// person or automatically, bounced, opted out) with percentages of the sent total, the same
// split by prospect category, and a day-by-day series of the last 30 days in the sending time
// zone.

#include <cstdint>
#include <string>

#include <boost/json/object.hpp>

namespace vokmar::campaigns {

inline constexpr int REPORT_DAYS = 30;
// The group of a sent record whose prospect no longer exists.
inline constexpr const char* MISSING_CATEGORY = "\xE2\x80\x94";

// n of total as a percentage rounded to one decimal, an exact tie to the even digit (division
// first, in double precision); 0.0 when total is 0.
double percentage(std::int64_t n, std::int64_t total);

// Reads the campaign in one read-only unit of work and reports it, with the zone of the setting
// `send_timezone` and the current time of the process clock. CampaignNotFoundError.
boost::json::object tracking_stats(const std::string& campaign_id);

}  // namespace vokmar::campaigns
