/*
 * Gives each table a plain struct whose BOOST_DESCRIBE_STRUCT list is the single source for its
 * columns: table.h walks it to build the DDL and statements, bind and read rows, and produce JSON.
 * A member left out of that list gets no column. The list's order matters, because the first name
 * is the primary key and rows are bound and read by position. Identifiers and times are filled
 * when a struct is built, not when it is saved.
 */
#pragma once
// Privacy terms, writing rules, signature images, the research-chat counter and the two profiles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/models/record.h"

namespace vokmar::models {

struct PrivacyTag {
  static constexpr std::string_view table_name = "privacy_tag";
  static constexpr auto indexed = columns("term");

  std::string id = new_uuid();
  Required<std::string> term;
  std::string label;
  DateTime created_at = now();
};
BOOST_DESCRIBE_STRUCT(PrivacyTag, (), (id, term, label, created_at))

struct PromptRule {
  static constexpr std::string_view table_name = "prompt_rule";
  static constexpr auto indexed = columns("user_id", "campaign_id");

  std::string id = new_uuid();
  Required<std::string> user_id;
  std::optional<std::string> campaign_id;
  Required<std::string> text;
  bool is_default = false;
  bool is_enabled = true;
  std::int64_t sort_order = 0;
  DateTime created_at = now();
  // Set once at construction from its own clock reading, so it can differ slightly from
  // created_at. update_sql writes what the record holds, so code that changes a rule must set it.
  DateTime updated_at = now();

  // A rule of all the user's campaigns: no campaign, or an empty one.
  bool is_global() const { return !campaign_id || campaign_id->empty(); }
};
BOOST_DESCRIBE_STRUCT(PromptRule, (),
  (id, user_id, campaign_id, text, is_default, is_enabled, sort_order, created_at, updated_at))

struct SignatureImage {
  static constexpr std::string_view table_name = "signature_image";
  static constexpr auto indexed = columns("user_id");

  std::string id = new_uuid();
  Required<std::string> user_id;
  Required<std::string> file_path;
  Required<std::string> cid;
  Required<std::string> mime_type;
  std::string alt_text;
  std::optional<std::int64_t> width_px;
  std::optional<std::int64_t> height_px;
  DateTime created_at = now();
};
BOOST_DESCRIBE_STRUCT(SignatureImage, (),
  (id, user_id, file_path, cid, mime_type, alt_text, width_px, height_px, created_at))

struct ResearchChatUsage {
  static constexpr std::string_view table_name = "research_chat_usage";
  // Gives two separate indexes, ix_research_chat_usage_prospect_id and ix_research_chat_usage_day,
  // not one over the pair.
  static constexpr auto indexed = columns("prospect_id", "day");

  std::string id = new_uuid();
  Required<std::string> prospect_id;
  Required<std::string> day;  // local calendar date "YYYY-MM-DD"
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ResearchChatUsage, (), (id, prospect_id, day, count))

struct CompanyProfile {
  static constexpr std::string_view table_name = "company_profile";
  // The list must exist even when empty, because is_indexed and table_lists_valid read it
  // unconditionally.
  static constexpr auto indexed = columns();

  // A fixed key instead of a drawn one: inserting a second record that keeps this default breaks
  // the primary key.
  std::string id = "default";
  std::string company_name;
  std::string tagline;
  std::string website;
  DateTime updated_at = now();
};
BOOST_DESCRIBE_STRUCT(CompanyProfile, (), (id, company_name, tagline, website, updated_at))

struct SenderProfile {
  static constexpr std::string_view table_name = "sender_profile";
  static constexpr auto indexed = columns();

  Required<std::string> id;  // the operator's user id
  std::string first_name;
  std::string last_name;
  std::string grammatical_gender;
  std::string role_title;
  DateTime updated_at = now();
};
BOOST_DESCRIBE_STRUCT(SenderProfile, (), (id, first_name, last_name, grammatical_gender, role_title, updated_at))

}  // namespace vokmar::models
