#pragma once
// Shared vocabulary of one prospect's research: the read-only views it works on, the canonical
// reliability flags and inferred-fact names, the `save_research` tool offered to the research
// model, the computed research record, the interest keywords, the homonym and profile patterns,
// the source lists and the retry settings of the model call.

#include <boost/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/ingestion/email_domains.h"
#include "vokmar/core/text/regex.h"

namespace vokmar::core::research {

// The prospect fields the research reads, no more.
struct ProspectView {
  std::string id;            // only logged
  std::string full_name;     // the person searched for
  std::string company_name;  // as imported; may be a placeholder for "no company"
  std::string email;
  std::optional<std::string> role_from_excel;  // declared role, authoritative over the model's
  std::string category;
};

// The options of one research.
struct ResearchOptionsView {
  bool cross_validate = false;     // a fact counts as confirmed only with two distinct sources
  std::optional<std::string> tbs;  // search time-filter code ("qdr:m6"); none: no time limit
  std::string window_label;        // Italian label of the window ("ultimi 6 mesi")
};

// The canonical reliability flags, in the order of the tool's enumeration.
inline constexpr std::array<std::string_view, 7> RELIABILITY_FLAGS = {
    "role_inferred",        "no_linkedin",   "company_info_sparse", "ambiguous_match",
    "low_source_diversity", "outdated_info", "no_website"};

// The canonical names of inferred facts.
inline constexpr std::array<std::string_view, 9> INFERRED_FACT_FIELDS = {
    "work_city",  "role_seniority", "company_size", "company_founded", "industry_focus",
    "tech_stack", "key_clients",    "recent_news",  "team_size"};

// The sources of an inferred fact; "inferred" is given to a fact whose source is not one of these.
inline constexpr std::array<std::string_view, 5> INFERRED_FACT_SOURCES = {"explicit", "linkedin", "website",
                                                                          "inferred", "speculative"};

bool is_reliability_flag(std::string_view value) noexcept;
bool is_inferred_fact_field(std::string_view value) noexcept;
bool is_inferred_fact_source(std::string_view value) noexcept;

// The tool definition {"name", "description", "input_schema"} offered to the research model;
// built once, read-only.
const boost::json::object& research_tool();

// One computed research, in native values; every field is given at construction.
class ResearchResult {
 public:
  ResearchResult(std::string company_summary, std::optional<std::string> company_website,
                 std::optional<std::string> inferred_role, std::optional<std::string> linkedin_url,
                 boost::json::array relevant_signals, boost::json::array sources,
                 std::optional<std::int64_t> reliability_score, std::vector<std::string> reliability_flags,
                 boost::json::array inferred_facts, boost::json::array candidates,
                 std::int64_t selected_candidate, std::int64_t interest_score, std::string detected_language,
                 double detected_language_confidence)
      : company_summary(std::move(company_summary)),
        company_website(std::move(company_website)),
        inferred_role(std::move(inferred_role)),
        linkedin_url(std::move(linkedin_url)),
        relevant_signals(std::move(relevant_signals)),
        sources(std::move(sources)),
        reliability_score(reliability_score),
        reliability_flags(std::move(reliability_flags)),
        inferred_facts(std::move(inferred_facts)),
        candidates(std::move(candidates)),
        selected_candidate(selected_candidate),
        interest_score(interest_score),
        detected_language(std::move(detected_language)),
        detected_language_confidence(detected_language_confidence) {}

  const std::string company_summary;                    // the model's, unchanged; empty when missing
  const std::optional<std::string> company_website;     // the model's, unchanged
  const std::optional<std::string> inferred_role;       // declared role (trimmed) first, else the model's
  const std::optional<std::string> linkedin_url;        // the model's, unchanged
  const boost::json::array relevant_signals;            // the model's, unchanged
  const boost::json::array sources;                     // the model's, unchanged
  const std::optional<std::int64_t> reliability_score;  // 0-100
  const std::vector<std::string> reliability_flags;     // canonical flags only
  const boost::json::array inferred_facts;              // {"field", "value", "confidence", "source"}
  const boost::json::array candidates;                  // ranked homonym candidates, best first
  const std::int64_t selected_candidate;                // index into candidates
  const std::int64_t interest_score;                    // 0-100
  const std::string detected_language;                  // empty when none
  const double detected_language_confidence;            // 0.0 to 1.0, unrounded
};

// Interest keywords, lower case, found in the lower-cased company summary by plain containment.
inline constexpr std::array<std::string_view, 26> INTEREST_SIGNALS_POSITIVE = {
    "growth",      "crescita",         "scaling",        "hiring",     "assunzioni",   "expansion",
    "espansione",  "nuova sede",       "new office",     "investment", "investimento", "round",
    "raised",      "series a",         "series b",       "founder",    "ceo",          "automation",
    "automazione", "digitalizzazione", "trasformazione", "efficienza", "efficiency",   "competitor",
    "outreach",    "lead generation"};
inline constexpr std::array<std::string_view, 8> INTEREST_SIGNALS_NEGATIVE = {
    "in liquidazione", "dismessa",   "chiusa",           "shut down",
    "ceased",          "no website", "sito non trovato", "non operativa"};

// Domains of public free-mail providers, which identify no company (exact, whole-domain match).
inline constexpr const auto& FREE_EMAIL_DOMAINS = ingestion::email_domains::FREE_EMAIL_DOMAINS;

// The professional network whose profiles identify a person.
inline constexpr std::string_view LINKEDIN_DOMAIN = "linkedin.com";

// The network's public people-directory pages, which list several people of one name (search).
const text::regex::Regex& pub_dir_re();
// A snippet counting the profiles of one quoted name ("12 “Mario Rossi” profili") (search).
const text::regex::Regex& multi_profile_re();
// A person's profile address; group 1 is the profile identifier (search).
const text::regex::Regex& linkedin_person_re();

// Social networks and video platforms (tag "Social/marketing"), matched on the address's host:
// the domain itself or one of its subdomains.
inline constexpr std::array<std::string_view, 6> SOCIAL_DOMAINS = {
    "facebook.com", "instagram.com", "twitter.com", "x.com", "tiktok.com", "youtube.com"};
// Review markers (tag "Recensioni"): the names of a review site and of a job portal, each followed
// by a dot and matched where a label of the address's host begins, then a review path and the stem
// of "recensione", found anywhere in the address.
inline constexpr std::array<std::string_view, 2> REVIEW_SITE_NAMES = {"trustpilot.", "indeed."};
inline constexpr std::array<std::string_view, 2> REVIEW_PATH_MARKERS = {"/reviews", "recension"};

// Retry policy of the research model call: at most this many attempts in all; before each
// further attempt a wait of 2^(n-1) seconds (n: the attempt that just failed) held between the
// two bounds.
inline constexpr int RESEARCH_MAX_ATTEMPTS = 4;
inline constexpr double RESEARCH_RETRY_MIN_WAIT_SECONDS = 5;
inline constexpr double RESEARCH_RETRY_MAX_WAIT_SECONDS = 60;

// Seconds to wait after failed attempt `failed_attempt` (1-based).
double research_retry_wait_seconds(int failed_attempt);

}  // namespace vokmar::core::research
