/*
 * Keeps the company profile in one row with a fixed key. Reading tries a read scope first and
 * opens a session scope only when the row is absent, while saving uses a session scope from the
 * start. Both paths that write read the row again before returning, so the caller gets what is
 * stored.
 */
#include "vokmar/company_profile/profile.h"

#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"

namespace vokmar::company_profile {

using models::CompanyProfile;

namespace {

const std::string& profile_id() {
  static const std::string id(PROFILE_ID);
  return id;
}

}  // namespace

CompanyProfile get_company_profile() {
  if (auto found = db::read_scope([](db::Session& s) { return s.get<CompanyProfile>(profile_id()); }))
    return *found;
  // Another caller may insert the row between the two scopes. The insert is then ignored, and the
  // read below returns that caller's row with its updated_at.
  return db::session_scope([](db::Session& s) {
    CompanyProfile fresh;
    fresh.id = profile_id();
    s.execute(
        "INSERT OR IGNORE INTO company_profile (id, company_name, tagline, website, updated_at) "
        "VALUES (?, ?, ?, ?, ?)",
        fresh.id, fresh.company_name, fresh.tagline, fresh.website, fresh.updated_at);
    return s.get<CompanyProfile>(profile_id()).value();
  });
}

CompanyProfile save_company_profile(std::string_view company_name, std::string_view tagline,
                                    std::string_view website) {
  return db::session_scope([&](db::Session& s) {
    auto existing = s.get<CompanyProfile>(profile_id());
    // Starts from the stored row, so a field not assigned below keeps its value through the
    // update.
    CompanyProfile profile = existing.value_or(CompanyProfile{});
    profile.id = profile_id();
    profile.company_name = std::string(core::text::strip(company_name));
    profile.tagline = std::string(core::text::strip(tagline));
    profile.website = std::string(core::text::strip(website));
    profile.updated_at = models::now();
    if (existing)
      s.update(profile);
    else
      s.insert(profile);
    return s.get<CompanyProfile>(profile_id()).value();
  });
}

bool is_profile_complete(const std::optional<CompanyProfile>& profile) {
  const CompanyProfile p = profile ? *profile : get_company_profile();
  return !core::text::strip(p.company_name).empty();
}

}  // namespace vokmar::company_profile
