/*
 * Answers, by tracking id, which prospect and draft a send belongs to and whether an event of a
 * type is already stored. Each look-up is one query in the session the caller passes.
 */
#include "vokmar/tracking/send_lookup.h"

#include <tuple>
#include <vector>

namespace vokmar::tracking {

std::optional<SentUnder> first_send(db::Session& s, const std::string& tracking_id) {
  // Without the ORDER BY, SQLite could return either row when two share an id.
  const auto rows = s.rows<std::string, std::string>(
      "SELECT prospect_id, draft_id FROM send_record WHERE tracking_id = ? ORDER BY rowid LIMIT 1", tracking_id);
  if (rows.empty()) return std::nullopt;
  return SentUnder{std::get<0>(rows.front()), std::get<1>(rows.front())};
}

bool event_since(db::Session& s, const std::string& tracking_id, std::string_view event_type,
                 const std::optional<core::DateTime>& since) {
  // The bound is inclusive: with `since` at 12:00:30, an event stamped 12:00:30 counts.
  if (since)
    return s
        .scalar<std::int64_t>(
            "SELECT 1 FROM tracking_event WHERE tracking_id = ? AND event_type = ? AND timestamp >= ? LIMIT 1",
            tracking_id, event_type, *since)
        .has_value();
  return s.scalar<std::int64_t>("SELECT 1 FROM tracking_event WHERE tracking_id = ? AND event_type = ? LIMIT 1",
                                tracking_id, event_type)
      .has_value();
}

}  // namespace vokmar::tracking
