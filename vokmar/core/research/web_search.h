#pragma once
// The web search of one prospect's research: the queries about the company and the person, the
// text handed to the research model (results tagged by kind of source) and the homonym
// candidates drawn from the LinkedIn person profiles among the results.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "vokmar/core/research/record.h"
#include "vokmar/core/research/search.h"

namespace vokmar::core::research {

// Results asked of each query.
inline constexpr std::int64_t COMPANY_QUERY_RESULTS = 5;
inline constexpr std::int64_t PERSON_QUERY_RESULTS = 5;
inline constexpr std::int64_t PERSON_ONLY_QUERY_RESULTS = 6;
inline constexpr std::int64_t HOMONYMS_QUERY_RESULTS = 10;
inline constexpr std::int64_t RECENT_QUERY_RESULTS = 5;

inline constexpr std::size_t CANDIDATE_LABEL_MAX = 80;    // code points
inline constexpr std::size_t CANDIDATE_DETAIL_MAX = 500;  // code points
inline constexpr std::size_t MAX_CANDIDATES = 5;

// The text of every query of a prospect, as sent.
struct ResearchQueries {
  std::string company;   // the company; empty when the prospect has none
  std::string person;    // with the company, or (without one) with the declared role
  std::string homonyms;  // LinkedIn person profiles with the exact name
  std::string recent;    // the company, or the quoted name without one
};
ResearchQueries research_queries(const ProspectView& prospect);

// The search text for the model and the candidate results (the person query's results, then the
// homonym query's). The main queries run together and the first failure among them fails the
// whole fetch; the recent query (only with a time filter) follows alone and its failure is
// ignored. Once the process is closing it searches nothing and ends with the cancellation.
boost::asio::awaitable<std::pair<std::string, std::vector<SearchResult>>> fetch_search_results(
    const ProspectView& prospect, WebSearch& search, const ResearchOptionsView& options);

// One block per result: "[position] [source tag] title\nurl\nsnippet\n".
std::vector<std::string> format_results(const std::vector<SearchResult>& results,
                                        const std::optional<std::string>& company_domain);

// At most 5 candidates {"label", "detail", "linkedin_url"} from the distinct person profiles
// among the results, in the order they first appear.
boost::json::array extract_candidates(const std::vector<SearchResult>& results, std::string_view full_name);

}  // namespace vokmar::core::research
