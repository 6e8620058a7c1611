#pragma once
// The look-ups that every tracking recording shares, in the caller's unit of work.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::tracking {

// What a tracking recording needs of the send attempt that carries a tracking id.
struct SentUnder {
  std::string prospect_id;
  std::string draft_id;
};

// The first send record (in the order they were stored) whose tracking id is exactly
// `tracking_id`, whatever its status; none when no record carries it.
std::optional<SentUnder> first_send(db::Session& s, const std::string& tracking_id);

// Whether an event of `event_type` is stored for the tracking id at or after `since` (none: at
// any time).
bool event_since(db::Session& s, const std::string& tracking_id, std::string_view event_type,
                 const std::optional<core::DateTime>& since);

}  // namespace vokmar::tracking
