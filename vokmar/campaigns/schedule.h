#pragma once
// The planned start of a campaign's send: reading the operator's ISO 8601 text and storing it.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/time.h"

namespace vokmar::campaigns {

inline constexpr const char* INVALID_SCHEDULE_TEXT =
    "Data e ora di invio non valide: usa il formato ISO 8601, per esempio 2030-03-01T08:30:00+02:00";

// The instant named by `text`. Every "Z" first becomes "+00:00". Accepted: YYYY-MM-DD alone
// (midnight), or followed by "T" or a blank and HH:MM, HH:MM:SS or HH:MM:SS.f (1 to 6 fraction
// digits); either optionally followed by +HH:MM or -HH:MM. Without an offset the text is UTC.
// InvalidScheduleError for anything else, including an instant outside years 1 to 9999 in UTC.
core::Instant parse_scheduled_at(std::string_view text);

// Sets (a non-empty text) or clears (none or "") the campaign's planned send time in one unit of
// work and returns what is stored. CampaignNotFoundError, InvalidScheduleError; on either the
// stored plan is unchanged.
std::optional<core::DateTime> schedule_campaign_send(const std::string& campaign_id,
                                                     const std::optional<std::string>& scheduled_at);

}  // namespace vokmar::campaigns
