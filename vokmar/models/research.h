#pragma once
// Research of prospects, generated drafts and the files attached to drafts and campaigns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "vokmar/models/record.h"

namespace vokmar::models {

// A JSON text column that does not decode.
VOKMAR_DECLARE_ERROR(JsonDecodeError, core::ValueError);

struct Research {
  static constexpr std::string_view table_name = "research";
  static constexpr auto indexed = columns("prospect_id", "cache_key", "interest_score");
  static constexpr auto legacy_nullable =
      columns("reliability_flags", "inferred_facts", "candidates", "selected_candidate");

  std::string id = new_uuid();
  Required<std::string> prospect_id;
  Required<std::string> company_summary;
  std::optional<std::string> company_website;
  std::optional<std::string> inferred_role;
  std::optional<std::string> linkedin_url;
  std::string relevant_signals = "[]";
  std::string sources = "[]";
  std::string raw_search_results;
  DateTime generated_at = now();
  std::string model;
  std::string cache_key;
  std::optional<std::int64_t> reliability_score;
  std::optional<std::int64_t> interest_score;
  std::optional<std::string> reliability_flags = std::string("[]");
  std::optional<std::string> inferred_facts = std::string("[]");
  std::optional<std::string> candidates = std::string("[]");
  std::optional<std::int64_t> selected_candidate = 0;

  // Decoded `relevant_signals`, unchecked; JsonDecodeError when it does not decode.
  boost::json::value signals_list() const;
  // Decoded `sources`, unchecked; JsonDecodeError when it does not decode.
  boost::json::value sources_list() const;
  // Decoded `reliability_flags`, unchecked; an empty list when null or not decodable.
  boost::json::value flags_list() const;
  // The objects of `inferred_facts`; empty when null, empty, not decodable or not an array.
  std::vector<boost::json::object> facts_list() const;
  // The objects of `candidates`, with the tolerance of facts_list.
  std::vector<boost::json::object> candidates_list() const;
};
BOOST_DESCRIBE_STRUCT(Research, (),
  (id, prospect_id, company_summary, company_website, inferred_role, linkedin_url, relevant_signals, sources,
   raw_search_results, generated_at, model, cache_key, reliability_score, interest_score, reliability_flags,
   inferred_facts, candidates, selected_candidate))

struct Draft {
  static constexpr std::string_view table_name = "draft";
  static constexpr auto indexed =
      columns("prospect_id", "campaign_id", "review_status", "reliability_score", "offer_relevance_score");
  // A campaign's drafts in id order with their review status, for its figures; and what the
  // review list orders and searches them by.
  static constexpr auto composite_indexes =
      composites(composite("campaign_id", "id", "review_status"),
                 composite("campaign_id", "review_status", "created_at", "prospect_id", "id", "subject"));

  std::string id = new_uuid();
  Required<std::string> prospect_id;
  std::optional<std::string> campaign_id;
  Required<std::string> subject;
  Required<std::string> body;
  std::string body_html;
  std::int64_t iteration = 1;
  std::string prompt_version;
  std::string model;
  std::string review_status = "pending";
  std::optional<std::string> review_notes;
  std::optional<std::string> reviewer_user_id;
  std::optional<DateTime> reviewed_at;
  DateTime created_at = now();
  std::optional<std::int64_t> reliability_score;
  std::optional<std::int64_t> offer_relevance_score;
  std::string offer_relevance_verdict;
};
BOOST_DESCRIBE_STRUCT(Draft, (),
  (id, prospect_id, campaign_id, subject, body, body_html, iteration, prompt_version, model, review_status,
   review_notes, reviewer_user_id, reviewed_at, created_at, reliability_score, offer_relevance_score,
   offer_relevance_verdict))

struct DraftAttachment {
  static constexpr std::string_view table_name = "draft_attachment";
  static constexpr auto indexed = columns("draft_id");

  std::string id = new_uuid();
  Required<std::string> draft_id;
  Required<std::string> file_name;
  Required<std::string> file_path;
  Required<std::string> mime_type;
  std::int64_t size_bytes = 0;
  DateTime created_at = now();
};
BOOST_DESCRIBE_STRUCT(DraftAttachment, (), (id, draft_id, file_name, file_path, mime_type, size_bytes, created_at))

struct CampaignAttachment {
  static constexpr std::string_view table_name = "campaign_attachment";
  static constexpr auto indexed = columns("campaign_id");

  std::string id = new_uuid();
  Required<std::string> campaign_id;
  Required<std::string> file_name;
  Required<std::string> file_path;
  Required<std::string> mime_type;
  std::int64_t size_bytes = 0;
  DateTime created_at = now();
};
BOOST_DESCRIBE_STRUCT(CampaignAttachment, (),
  (id, campaign_id, file_name, file_path, mime_type, size_bytes, created_at))

}  // namespace vokmar::models
