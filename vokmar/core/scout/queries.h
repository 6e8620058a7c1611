#pragma once
// One round of search-query generation: the prompt (the instruction text, the ideal-customer
// block, the request block), the model call through the `llm_complete` port, the reading of its
// answer and the fallback query built from the operator's own description when the model gives
// nothing usable. The model receives only what the operator wrote, the number of queries wanted
// and the queries already pooled. Log events carry counts, lengths and round numbers, never the
// text of a query or of the prompt.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/scout/engine_ports.h"
#include "vokmar/core/scout/search_state.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

inline constexpr std::string_view SCOUT_QUERIES_PROMPT = "scout_queries.txt";

// "\n\nPROFILO DEL PROSPECT IDEALE (ICP):\n" and the trimmed description, then the zone and the
// target role lines when they are not blank.
std::string _icp_block(const ScoutParams& params);

// "\n\nNUMERO DI QUERY RICHIESTE: n", then, with a pool, an empty line, the heading of the
// queries already generated and one "- " line per pooled query. No final line feed.
std::string _request_block(int n_queries, const std::vector<std::string>& known);

// The queries of one answer: the first JSON object's "queries" array, strings only, trimmed,
// new (case-insensitively, against `known` and each other), none aimed at a social network
// (one warning per dropped query), at most 40. Empty for anything else.
std::vector<std::string> _parse_queries(std::string_view raw,
                                        const std::unordered_set<std::string>* known = nullptr);

// The trimmed description and the trimmed zone, the blank ones left out, joined by a space.
std::string _fallback_query(const ScoutParams& params);

// One round: the new queries of the model's answer, in its order, or the fallback query alone,
// or none. The model's failure is logged and replaced by the fallback; the prompt loader's
// failure and a cancellation pass through. `state` is read, not changed.
boost::asio::awaitable<std::vector<std::string>> _generate_queries(const ScoutParams& params,
                                                                   const LlmComplete& llm_complete,
                                                                   const ReadPrompt& read_prompt,
                                                                   const _SearchState& state, int n_queries);

}  // namespace vokmar::core::scout
