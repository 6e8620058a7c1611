#pragma once
// The offer-relevance judge: once a draft is final, one separate model call rates how well the
// campaign's offer fits the prospect, as a score 0-100 and a short verdict. It never stops a draft
// for a reason of its own: no offer, a failed call or an unusable reply give no score and an empty
// verdict. Only the privacy tokenizer's failures leave it, so nothing personal is ever sent
// untokenized.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include "vokmar/core/drafts/generation_inputs.h"

#include "vokmar/core/llm/client.h"
#include "vokmar/core/privacy/privacy.h"

namespace vokmar::core::drafts::generation {

inline constexpr std::string_view OFFER_RELEVANCE_PROMPT = "offer_relevance.txt";
inline constexpr int OFFER_RELEVANCE_MAX_TOKENS = 400;
inline constexpr std::string_view OFFER_RELEVANCE_REASONING_EFFORT = "low";
inline constexpr std::string_view OFFER_RELEVANCE_PURPOSE = "research";
inline constexpr std::size_t OFFER_RELEVANCE_MAX_SIGNALS = 5;
inline constexpr std::size_t OFFER_RELEVANCE_MAX_VERDICT_CHARS = 140;

// Score none always comes with an empty verdict.
struct OfferRelevance {
  std::optional<std::int64_t> score;  // 0-100
  std::string verdict;
  bool operator==(const OfferRelevance&) const = default;
};

// The judge's user prompt, with real values. Signals that cannot be read count as none.
std::string offer_relevance_user_prompt(std::string_view offering, const ProspectView& prospect,
                                        const ResearchView& research);

// The reply read by the number rules: the first JSON object in it (or the whole reply, stripped);
// `score` truncated toward zero and clamped to 0-100 (absent, not a number or a boolean: no
// score); `verdict` as text, stripped, cut to 140 code points. None when the reply is not a JSON
// object.
std::optional<OfferRelevance> read_offer_relevance_reply(std::string_view reply);

// Everything the judge takes besides the offer and the views.
struct OfferRelevanceOptions {
  const privacy::Tokenizer* tokenizer = nullptr;  // none: privacy tokenization off
  const privacy::Detokenizer* detokenizer = nullptr;
  std::vector<std::string> custom_terms;
  std::string sender_company;
  std::string sender_domain;
  std::string sender_tagline;
  std::string model;  // empty: the client's generation model
  // Reads a prompt text by name (a failure counts as a failed call).
  std::function<std::string(std::string_view)> read_prompt;  // empty: the packaged prompts
};

// Rates `offering` for the prospect with one model call, no retry. Logs
// "offer_relevance.llm_error", "offer_relevance.parse_error" (warnings) and
// "offer_relevance.scored" with the prospect's id only. Throws only what the tokenizer throws.
// The views are read before the first suspension; `offering` is copied.
boost::asio::awaitable<OfferRelevance> score_offer_relevance(
    std::string_view offering, const ProspectView& prospect, const ResearchView& research,
    const CampaignView& campaign, llm::LLMClient& llm, const OfferRelevanceOptions& options);

}  // namespace vokmar::core::drafts::generation
