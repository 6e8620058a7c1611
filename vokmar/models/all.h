#pragma once
// The 24 tables of the data model, in the order of their declaration.

#include <tuple>

#include "vokmar/models/campaigns.h"
#include "vokmar/models/profiles.h"
#include "vokmar/models/research.h"
#include "vokmar/models/scout.h"
#include "vokmar/models/sending.h"
#include "vokmar/models/table.h"
#include "vokmar/models/users.h"

namespace vokmar::models {

using AllTables = std::tuple<User, StyleSample, SenderAccount, Campaign, Brief, Prospect, CampaignProspect, Research,
                             Draft, DraftAttachment, CampaignAttachment, SendRecord, SendRun, TrackingEvent, AuditLog,
                             PrivacyTag, PromptRule, SignatureImage, ResearchChatUsage, CompanyProfile, SenderProfile,
                             ScoutRun, ScoutDomainCache, ScoutContact>;

static_assert(std::tuple_size_v<AllTables> == 24);

// Calls f(T{}) ... as f.template operator()<T>() for every table type.
template <typename F>
void for_each_table(F&& f) {
  [&]<typename... T>(std::tuple<T...>*) { (f.template operator()<T>(), ...); }(static_cast<AllTables*>(nullptr));
}

namespace detail {
template <typename... T>
constexpr bool all_lists_valid(std::tuple<T...>*) {
  return (table_lists_valid<T>() && ...);
}
}  // namespace detail
static_assert(detail::all_lists_valid(static_cast<AllTables*>(nullptr)),
              "a table lists a column it does not have");

}  // namespace vokmar::models
