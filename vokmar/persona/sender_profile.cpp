/*
 * Keeps one persona row per user id: the lookup runs in a read scope, the upsert and its read-back
 * share one session scope, and a separate check tells whether a profile names anyone.
 */
#include "vokmar/persona/sender_profile.h"

#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::persona {

using models::SenderProfile;

std::optional<SenderProfile> get_sender_profile(std::string_view user_id) {
  if (core::text::strip(user_id).empty()) return std::nullopt;
  return db::read_scope([&](db::Session& s) { return s.get<SenderProfile>(user_id); });
}

SenderProfile upsert_sender_profile(const std::string& user_id, std::string_view first_name,
                                    std::string_view last_name, std::string_view grammatical_gender,
                                    std::string_view role_title) {
  const core::DateTime now = core::utc_datetime(core::now_utc());
  return db::session_scope([&](db::Session& s) {
    // excluded stands for the values this INSERT brought, so on an existing id the new fields win.
    // The id is bound untrimmed, matching the exact lookup in get_sender_profile.
    s.execute(
        "INSERT INTO sender_profile (id, first_name, last_name, grammatical_gender, role_title, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (id) DO UPDATE SET first_name = excluded.first_name, last_name = excluded.last_name, "
        "grammatical_gender = excluded.grammatical_gender, role_title = excluded.role_title, "
        "updated_at = excluded.updated_at",
        user_id, core::text::strip(first_name), core::text::strip(last_name), core::text::strip(grammatical_gender),
        core::text::strip(role_title), now);
    // Read in the session that wrote it, so the row is there for value().
    return s.get<SenderProfile>(user_id).value();
  });
}

bool is_sender_profile_filled(const std::optional<SenderProfile>& profile) {
  if (!profile) return false;
  // Trims again because a profile need not come from the upsert: "   " counts as empty.
  return !core::text::strip(profile->first_name).empty() || !core::text::strip(profile->last_name).empty();
}

}  // namespace vokmar::persona
