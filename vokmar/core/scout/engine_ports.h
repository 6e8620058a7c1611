#pragma once
// The ports through which the scout engine reaches the outside: web search, the language model,
// the prompt texts, the operator's stop request, the supply of further query rounds, the progress
// sink and the per-company callback. The engine performs no input or output of its own; the
// scout runner hands these in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/research/search.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// Web search: the engine always passes `num` and `page` and never a time filter. The search
// client of vokmar/search implements it; a failed request is raised to the engine.
using SearchPort = research::WebSearch;
using research::SearchResponse;
using research::SearchResult;

// The whole prompt text of a query round, sent as one user message; the model's answer text.
// Any failure is raised.
using LlmComplete = std::function<boost::asio::awaitable<std::string>(std::string prompt)>;

// A prompt's text by file name; an unknown name raises.
using ReadPrompt = std::function<std::string(std::string_view name)>;

// Receives the progress reports of a run; a plain call on the run's loop, which must not block.
using OnProgress = std::function<void(const ScoutProgress&)>;

// Called once for every site the run takes up, with the site and a copy of its contacts (empty
// when the site was skipped through the domain cache, failed or gave none). The answer is the
// caller's verdict on whether the company gave a person: true, false, or none for no verdict.
// May be under way for several sites at once; a failure is logged and taken as no verdict.
using CompanyDoneCallback =
    std::function<boost::asio::awaitable<std::optional<bool>>(CandidateCompany, std::vector<ExtractedContact>)>;

// Asks the run for another round of queries: true when new queries were added to the pool.
using NextRound = std::function<boost::asio::awaitable<bool>()>;

}  // namespace vokmar::core::scout
