/*
 * Declares four records as plain structs that also carry their table name and index lists as
 * static members. Briefs, prospects and participations point to their campaign by its id, held as
 * text, and a participation joins one prospect to one campaign with a status of its own. The
 * describe macro after each struct lists its members for generic code. A name in an index list has
 * to match a column, or the static_assert in all.h stops the build.
 */
#pragma once
// Campaigns, their briefs, the address book of contacts and each contact's participation.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/models/record.h"

namespace vokmar::models {

// Status words of a participation (and of the older prospect.status), in this order.
inline constexpr std::array<std::string_view, 11> PROSPECT_STATUSES{
    "new", "researching", "research_failed", "drafted", "approved", "rejected",
    "queued_to_send", "sent", "bounced", "replied", "opted_out"};

struct Campaign {
  static constexpr std::string_view table_name = "campaign";
  static constexpr auto indexed = columns("sender_account_id", "created_by_user_id");
  static constexpr auto legacy_nullable = columns("description");

  // Runs for each newly constructed object; a copy keeps the id of its source.
  std::string id = new_uuid();
  Required<std::string> name;
  // Starts as empty text, not null. The optional is there so that a NULL in the column can be
  // read.
  std::optional<std::string> description = std::string();
  Required<std::string> event_reference;
  Required<std::string> signature_block;
  std::string signature_html;
  Required<std::string> opt_out_text;
  Required<std::string> sender_account_id;
  Required<std::string> created_by_user_id;
  std::string style_guide_version = "v1";
  DateTime created_at = now();
  // Without a value it is bound as NULL.
  std::optional<DateTime> scheduled_send_at;
  std::string default_email_language;
  std::string formality;
};
// A member added to the struct must be added here too: one left out still compiles but is
// invisible to code that walks the described members.
BOOST_DESCRIBE_STRUCT(Campaign, (),
  (id, name, description, event_reference, signature_block, signature_html, opt_out_text, sender_account_id,
   created_by_user_id, style_guide_version, created_at, scheduled_send_at, default_email_language, formality))

struct Brief {
  static constexpr std::string_view table_name = "brief";
  static constexpr auto indexed = columns("campaign_id", "uploaded_by_user_id", "is_active");

  std::string id = new_uuid();
  Required<std::string> campaign_id;
  // Not Required, so an unset uploader is empty text, not a missing value.
  std::string uploaded_by_user_id;
  Required<std::string> title;
  Required<std::string> file_name;
  Required<std::string> file_path;
  Required<std::string> file_type;
  Required<std::string> extracted_text;
  // Nothing in the struct ties this to extracted_text; the two are set separately.
  std::int64_t char_count = 0;
  bool is_active = true;
  std::int64_t sort_order = 0;
  DateTime created_at = now();
};
BOOST_DESCRIBE_STRUCT(Brief, (),
  (id, campaign_id, uploaded_by_user_id, title, file_name, file_path, file_type, extracted_text, char_count,
   is_active, sort_order, created_at))

struct Prospect {
  static constexpr std::string_view table_name = "prospect";
  static constexpr auto indexed = columns("campaign_id", "email", "status");
  // Each prospect's category by id, for the campaign figures.
  static constexpr auto composite_indexes = composites(composite("id", "category"));
  // The contacts of a sender address, as the mail client matches them.
  static constexpr auto lower_indexed = columns("email");

  std::string id = new_uuid();
  Required<std::string> campaign_id;
  Required<std::string> full_name;
  Required<std::string> email;
  std::string company_name;
  // The one nullable member here: a missing role stays null, while an unset company name is empty
  // text.
  std::optional<std::string> role_from_excel;
  Required<std::string> category;
  // JSON kept as text. The default is an empty object because an empty string would not parse as
  // JSON.
  std::string raw_row = "{}";
  // A plain string: the type does not check it against PROSPECT_STATUSES.
  std::string status = "new";
  DateTime created_at = now();
  // A separate call to now(), so on a new record it can differ slightly from created_at. The
  // struct does not move it on later changes.
  DateTime updated_at = now();
  std::string email_language_override;
  std::string detected_language;
  double detected_language_confidence = 0.0;
  std::string source_url;
};
BOOST_DESCRIBE_STRUCT(Prospect, (),
  (id, campaign_id, full_name, email, company_name, role_from_excel, category, raw_row, status, created_at,
   updated_at, email_language_override, detected_language, detected_language_confidence, source_url))

struct CampaignProspect {
  static constexpr std::string_view table_name = "campaign_prospect";
  static constexpr auto indexed = columns("campaign_id", "prospect_id", "status");
  // A campaign's participations in prospect order, for its figures.
  static constexpr auto composite_indexes = composites(composite("campaign_id", "prospect_id", "status"));

  std::string id = new_uuid();
  Required<std::string> campaign_id;
  Required<std::string> prospect_id;
  // Independent of Prospect::status: both start as "new", and changing one leaves the other as it
  // is.
  std::string status = "new";
  DateTime created_at = now();
};
// The macro has to stand in the same namespace as the struct, or Boost.Describe does not find the
// description.
BOOST_DESCRIBE_STRUCT(CampaignProspect, (), (id, campaign_id, prospect_id, status, created_at))

}  // namespace vokmar::models
