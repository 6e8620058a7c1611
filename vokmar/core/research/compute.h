#pragma once
// The research of one prospect from its search results: one structured model call (retried),
// every field of the answer normalised, the deterministic reliability fallback and caps, the
// homonym candidates (or the operator's confirmed ones), the interest score and the language.
// Reads no settings and stores nothing.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "vokmar/core/llm/client.h"
#include "vokmar/core/research/record.h"
#include "vokmar/core/research/search.h"

namespace vokmar::core::research {

// Upper bounds of the reliability score when the results show homonyms, or when the model's
// role contradicts the declared one.
inline constexpr std::int64_t OMONYMY_SCORE_CAP = 45;
inline constexpr std::int64_t ROLE_DIVERGENCE_SCORE_CAP = 55;

// A wait announced by a rate-limit answer is honoured up to this many seconds; a provider
// answer can thus never hang a research.
inline constexpr double MAX_ANNOUNCED_WAIT_SECONDS = 120;

// The user message of the research model call.
std::string research_user_message(const ProspectView& prospect, const ResearchOptionsView& options,
                                  std::string_view raw_results,
                                  const std::optional<boost::json::array>& pinned_candidates,
                                  std::int64_t pinned_index);

// The wait a rate-limit refusal of the model provider announces in its body
// (error.metadata.retry_after_seconds, a number or a numeric text); 0.0 for any other failure or
// when the body does not hold a usable value. The value is returned as read.
double retry_after_seconds(const std::exception_ptr& failure);

// An announced wait made safe to sleep: not a number or negative gives 0, above
// MAX_ANNOUNCED_WAIT_SECONDS (infinity included) gives that bound, and is logged.
double bounded_announced_wait(double announced);

// `llm.research` with the save_research tool, retrying every failure (cancellation aside) up to
// RESEARCH_MAX_ATTEMPTS attempts: after a rate-limit refusal its announced wait is slept first,
// then the retry wait. After the last attempt its failure is raised unchanged; so is the failure
// of any attempt once the process is closing (core/closing.h), and no attempt starts then.
boost::asio::awaitable<boost::json::object> research_with_retry(llm::LLMClient& llm, std::string system,
                                                                std::string user, SleepFor sleep = {});

// The research result of one prospect from the model's answer to the research call: the
// normalised fields, the reliability score with its caps, the candidates, the interest score and
// the language (no waiting, no input or output besides the log).
ResearchResult research_result(const ProspectView& prospect, std::string_view raw_results,
                               const std::vector<SearchResult>& web_results,
                               std::optional<boost::json::array> pinned_candidates, std::int64_t pinned_index,
                               const boost::json::object& answer);

// The research result of one prospect: the prompt (system prompt and `research_user_message`),
// `research_with_retry`, then `research_result`. `pinned_candidates` (with `pinned_index`) are
// the candidates among which the operator confirmed the person: they are kept as they are.
boost::asio::awaitable<ResearchResult> research_prospect_core(
    const ProspectView& prospect, const ResearchOptionsView& options, llm::LLMClient& llm,
    std::string raw_results, std::vector<SearchResult> web_results,
    std::optional<boost::json::array> pinned_candidates = std::nullopt, std::int64_t pinned_index = 0,
    SleepFor sleep = {});

}  // namespace vokmar::core::research
