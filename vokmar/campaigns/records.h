#pragma once
// Campaign records: their JSON form, creation, reading, partial update and listing, with the
// two rules of every write (the formatted signature is cleaned, the default e-mail language
// must be a supported one) and the member's restrictions.
//
// `scope` is the operator id to which a member is restricted, none for an unrestricted caller.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/models/campaigns.h"

namespace vokmar::campaigns {

struct CreateCampaignRequest {
  std::string name;
  std::string description;
  std::string event_reference;
  std::string signature_block;
  std::string signature_html;
  std::string opt_out_text;
  std::string sender_account_id;
  std::string created_by_user_id;
  std::string style_guide_version = "v1";
  std::string default_email_language;
  std::string formality;

  static constexpr std::string_view optional_fields[] = {
      "description", "event_reference", "signature_html", "style_guide_version", "default_email_language",
      "formality"};
};
BOOST_DESCRIBE_STRUCT(CreateCampaignRequest, (),
  (name, description, event_reference, signature_block, signature_html, opt_out_text, sender_account_id,
   created_by_user_id, style_guide_version, default_email_language, formality))

// A partial update: an absent or null field leaves the stored value as it is.
struct UpdateCampaignRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> event_reference;
  std::optional<std::string> signature_block;
  std::optional<std::string> signature_html;
  std::optional<std::string> opt_out_text;
  std::optional<std::string> sender_account_id;
  std::optional<std::string> style_guide_version;
  std::optional<std::string> default_email_language;
  std::optional<std::string> formality;
};
BOOST_DESCRIBE_STRUCT(UpdateCampaignRequest, (),
  (name, description, event_reference, signature_block, signature_html, opt_out_text, sender_account_id,
   style_guide_version, default_email_language, formality))

// "", "lei" or "tu".
bool is_formality(std::string_view value) noexcept;

// The record as every route answers it, keys in the table's order, instants in UTC.
boost::json::object campaign_json(const models::Campaign& c);

// The JSON text of a list of campaigns, each as campaign_json writes it, in the HTTP answers'
// form: written straight to text, without building the values first.
std::string campaigns_json_text(const std::vector<models::Campaign>& campaigns);

// "" for an empty or blank value, else the cleaned formatted signature.
std::string resolve_campaign_signature_html(std::string_view raw_html);

// "" passes; any other value passes when its primary code is supported. UnsupportedLanguageError
// (its message names the value) otherwise.
void check_default_email_language(const std::string& value);

// The campaigns in the store's order; a scope keeps only the campaigns it owns.
std::vector<models::Campaign> list_campaigns(const std::optional<std::string>& scope);

// A member's campaign is always owned by the member, whatever the body names, and must use one
// of his own mailboxes (SenderAccountNotFoundError). UnsupportedLanguageError before anything
// is stored.
models::Campaign create_campaign(CreateCampaignRequest request, const std::optional<std::string>& scope);

// CampaignNotFoundError.
models::Campaign get_campaign(const std::string& campaign_id);

// CampaignNotFoundError first, then the checks of creation on the fields that are given.
models::Campaign update_campaign(const std::string& campaign_id, UpdateCampaignRequest request,
                                 const std::optional<std::string>& scope);

}  // namespace vokmar::campaigns
