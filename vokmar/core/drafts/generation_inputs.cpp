/*
 * Narrows generation's prospect and campaign views to the fields that tokenization and language
 * resolution take; the ids, the campaign description and its formality are not passed on.
 */
#include "vokmar/core/drafts/generation_inputs.h"

namespace vokmar::core::drafts::generation {

privacy::ProspectView privacy_view(const ProspectView& prospect) {
  // Values are matched by position, so their order must follow the target struct; swapped strings
  // would still compile.
  return {prospect.full_name, prospect.company_name, prospect.role_from_excel, prospect.email,
          prospect.category};
}

privacy::CampaignView privacy_view(const CampaignView& campaign) {
  return {campaign.name, campaign.event_reference};
}

language::ProspectView language_view(const ProspectView& prospect) {
  return {prospect.email_language_override, prospect.detected_language,
          prospect.detected_language_confidence};
}

language::CampaignView language_view(const CampaignView& campaign) {
  return {campaign.default_email_language};
}

}  // namespace vokmar::core::drafts::generation
