#pragma once
// The sender company's identity: one profile per installation (the row with key PROFILE_ID),
// shown and saved by the settings screens and read by the pipeline start and draft generation.
// Every call reads the database; nothing is cached. Blocking: call these off the event loop.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/models/profiles.h"

namespace vokmar::company_profile {

inline constexpr std::string_view PROFILE_ID = "default";

// The profile, created empty when absent. Two first calls at the same moment both succeed and
// see the one row: the creation is an insert that yields to an existing row, then a read.
models::CompanyProfile get_company_profile();

// Replaces the three texts (each trimmed of Unicode white space; empty texts are stored as
// such), sets updated_at to now and returns the stored profile. Creates the row when absent.
models::CompanyProfile save_company_profile(std::string_view company_name, std::string_view tagline,
                                            std::string_view website);

// Whether the profile is enough for generating mail: a company name that is not blank. Without
// a profile, the stored one is read (and created empty when absent).
bool is_profile_complete(const std::optional<models::CompanyProfile>& profile = std::nullopt);

}  // namespace vokmar::company_profile
