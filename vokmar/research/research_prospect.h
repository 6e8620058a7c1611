#pragma once
// The research of one prospect as the pipeline and the contacts book ask for it: a fresh and
// complete stored research of the same company and person is served (copied to this prospect
// when it was made for another), otherwise the web search and the research model run and the
// result is stored as a new research row, with the detected language recorded on the prospect.
//
// The two units of work are short and run on the worker pool; none is open while the search or
// the model is awaited. Failures reach the caller unchanged; a failed research stores nothing,
// and neither does the research of a prospect deleted meanwhile (ProspectGoneError).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/llm/client.h"
#include "vokmar/db/engine.h"
#include "vokmar/core/research/search.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"
#include "vokmar/research/cache_key.h"
#include "vokmar/research/research_options.h"

namespace vokmar::research {

// The prospect was deleted while its research or its draft was being made: nothing was stored.
VOKMAR_DECLARE_ERROR(ProspectGoneError, core::LookupError);
inline constexpr const char* PROSPECT_GONE_DETAIL = "Contatto non pi\xc3\xb9 presente in archivio";

struct ResearchRequest {
  // none: the defaults of the settings
  std::optional<ResearchOptions> options;
  // The candidates among which the operator confirmed the person, and the chosen one's index. A
  // list, even an empty one, bypasses the cache.
  std::optional<boost::json::array> pinned_candidates;
  std::int64_t pinned_index = 0;
  // How the model retry waits are spent (tests); none: timers.
  core::research::SleepFor sleep;
  // A forced refresh: no stored row is served or cloned, the search and the model always run.
  bool skip_cache = false;
};

// The row that now serves the prospect: the cached one, its clone, or the new one. `campaign`
// may be null and is not read.
boost::asio::awaitable<models::Research> research_prospect(models::Prospect prospect,
                                                           const models::Campaign* campaign, core::llm::LLMClient& llm,
                                                           core::research::WebSearch& search,
                                                           ResearchRequest request = {});

// Whether the prospect is still stored, in the unit of work that is about to write for it.
bool prospect_exists(db::Session& s, const std::string& prospect_id);
// Logs and throws the ProspectGoneError of the prospect.
[[noreturn]] void throw_prospect_gone(const std::string& prospect_id);

// The key of a prospect's research rows.
std::string prospect_cache_key(const models::Prospect& prospect);

// The research view of a stored prospect.
core::research::ProspectView research_view(const models::Prospect& prospect);

// A stored row that lacks the score or the inferred facts is never served.
bool is_incomplete(const models::Research& row);

// The copy of a cached row for another prospect, dated now.
models::Research clone_for(const models::Research& cached, const std::string& prospect_id);

// The stored search text: its first 10,000 characters (code points).
inline constexpr std::size_t RAW_SEARCH_RESULTS_MAX_CHARS = 10000;

}  // namespace vokmar::research
