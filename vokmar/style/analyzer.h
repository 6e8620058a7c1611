#pragma once
// The style analysis: an operator's oldest samples go to the model in one call, and the guide it
// writes back (trimmed) becomes the operator's `writing_style_summary`, which draft generation
// puts into its prompt.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/llm/client.h"
#include "vokmar/runtime/coro.h"
#include "vokmar/models/users.h"

namespace vokmar::style {

// Fewest samples an analysis accepts; most samples it reads, and most an operator may keep.
inline constexpr std::size_t MIN_SAMPLES = 3;
inline constexpr std::size_t MAX_SAMPLES = 10;

extern const std::string_view ANALYSIS_SYSTEM;
// Holds "{n}" and "{samples_block}" once each.
extern const std::string_view ANALYSIS_USER_TPL;

// The samples as the model reads them: "=== MAIL k ===", an "Oggetto: " line when the subject is
// not empty (written as stored), the trimmed body; the whole block trimmed.
std::string samples_block(const std::vector<models::StyleSample>& samples);

// The user message: `n` and `block` put in place of the two placeholders in one pass, so that
// braces inside the samples reach the model unchanged.
std::string analysis_user_message(std::size_t n, std::string_view block);

// Runs the analysis for `user_id` with `llm` (none: the process-wide client) and returns the guide
// it stored. Fewer than MIN_SAMPLES samples: core::ValueError, and neither a log nor a model call.
// Failures of the model call and of the database pass unchanged; the stored guide then stays. The
// guide is stored only when the user row exists; it is returned either way. Event loop: the
// database work runs on the worker pool.
boost::asio::awaitable<std::string> analyze_style(std::string user_id,
                                                  std::shared_ptr<core::llm::LLMClient> llm = nullptr);

}  // namespace vokmar::style
