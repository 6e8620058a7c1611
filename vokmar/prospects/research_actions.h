#pragma once
// The research actions on one contact that redo its research inside the request: the forced
// refresh, and the choice among homonyms (a stored candidate or the operator's description),
// which may then regenerate a named draft from the new research.
//
// The records stored under the contact's identity key (its own and the copies made for other
// contacts of the same company and name) are deleted only once the new record is stored, in one
// unit of work: a failed search or model call leaves every one of them in place.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/core/llm/client.h"
#include "vokmar/core/research/search.h"

namespace vokmar::prospects {

inline constexpr const char* GONE_DURING_REFRESH_DETAIL = "Prospect sparito durante il refresh";
inline constexpr const char* GONE_DURING_CHOICE_DETAIL = "Prospect sparito durante la disambiguazione";
inline constexpr const char* NO_VALID_CHOICE_DETAIL = "Indica un candidato valido o una descrizione manuale del profilo";
inline constexpr const char* MANUAL_PROFILE_DETAIL = "Profilo indicato dall'operatore";
inline constexpr std::size_t MANUAL_LABEL_MAX_CHARS = 120;
inline constexpr std::size_t MANUAL_KEEPS_CANDIDATES = 4;
inline constexpr const char* SYSTEM_ACTOR = "system";

struct SelectCandidateRequest {
  std::int64_t index = -1;
  std::string manual_label;
  std::optional<std::string> draft_id;
  static constexpr std::string_view optional_fields[] = {"index", "manual_label"};
};
BOOST_DESCRIBE_STRUCT(SelectCandidateRequest, (), (index, manual_label, draft_id))

// The model and search clients of a research, asked for once the first unit of work is over.
struct ResearchClients {
  std::shared_ptr<core::llm::LLMClient> llm;
  std::shared_ptr<core::research::WebSearch> search;
};
struct ResearchRun {
  std::function<ResearchClients()> clients;
  // How the research's model retries wait (tests); none: timers.
  core::research::SleepFor sleep;
};
// The process-wide model and search clients.
ResearchRun process_research_run();

// A new research of the contact that serves no stored record. Answers {research_id,
// reliability_score, old_research_deleted, generated_at}. 404 "Prospect non trovato", 404
// "Prospect sparito durante il refresh"; a failed research passes through unchanged (the host's
// 500) and deletes nothing.
boost::asio::awaitable<boost::json::object> refresh_research(std::string prospect_id, ResearchRun run);

// The research redone for the chosen person, then the named draft regenerated in the name of
// `actor`. Answers {research, regenerated_draft_id, regenerate_error}. A rate limit of the search
// answers 429, a failed model call the humanised status and text; the review service's refusals
// (and a regeneration already running) go into regenerate_error.
boost::asio::awaitable<boost::json::object> select_research_candidate(std::string prospect_id,
                                                                      SelectCandidateRequest request,
                                                                      std::string actor, ResearchRun run);

// Deletes, in one unit of work, the records under `cache_key` other than `keep_id`; returns how
// many went.
std::int64_t delete_superseded_research(const std::string& cache_key, const std::string& keep_id);

}  // namespace vokmar::prospects
