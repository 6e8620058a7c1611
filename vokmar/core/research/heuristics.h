#pragma once
// Deterministic helpers around the research model call: a conservative reliability score when
// the model gave none, the interest score, the company domain of an address, the homonym and
// role warnings, and the research prompt.

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vokmar::core::research {

// A reliability score (10-100) and its flags, from the research answer itself: start at 100 and
// subtract for every weak sign (missing profile, site or role, few sources or one host, few
// signals). A value counts as absent when missing, null, false, zero, "", [] or {}.
std::pair<std::int64_t, std::vector<std::string>> heuristic_score_and_flags(const boost::json::object& data);

// 0-100: 40 % reliability (none counts as 50), 30 % signal count, 30 % summary keywords.
std::int64_t compute_interest_score(std::optional<std::int64_t> reliability_score,
                                    const std::vector<std::string>& signals,
                                    std::string_view company_summary);

// The domain after the last "@", trimmed and lower-cased, unless empty or a free-mail domain.
std::optional<std::string> corporate_email_domain(std::string_view email);

// True when the search results show several people of one name (a people-directory page or a
// snippet counting the profiles of a quoted name).
bool detect_omonymy(std::string_view raw_results);

// True when both roles are given and, trimmed and lower-cased, neither contains the other.
bool role_diverges(std::optional<std::string_view> model_role, std::optional<std::string_view> excel_role);

// The system prompt of the research ("research.txt"); its loading error passes through.
std::string load_research_prompt();

}  // namespace vokmar::core::research
