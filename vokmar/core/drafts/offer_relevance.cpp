/*
 * Builds an Italian prompt from the offer and the prospect's data, sends it in one model call and
 * turns the reply into a score and a verdict. The scoring coroutine works in a fixed order:
 * prompt, optional tokenization, call, reading, restoring of the verdict. The tokenization context
 * made before the call is kept until after it, because the detokenizer needs it for placeholders
 * in the reply. Failures of the call or the reading end as an empty result, while cancellation and
 * tokenizer failures pass through.
 */
#include "vokmar/core/drafts/offer_relevance.h"

#include <boost/asio/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cmath>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/drafts/reply.h"
#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/py_str.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::generation {
namespace {

// The try block covers both reading and joining, so a failure part-way gives an empty text instead
// of half a list.
std::string signals_text(const ResearchView& research) {
  try {
    const auto signals = research.signals_list();
    std::string out;
    for (std::size_t i = 0; i < signals.size() && i < OFFER_RELEVANCE_MAX_SIGNALS; ++i) {
      if (i > 0) out += "; ";
      out += signals[i];
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

// A JSON number truncated toward zero and clamped to 0-100; none for anything else.
std::optional<std::int64_t> score_of(const boost::json::value& v) {
  if (v.is_int64()) return std::clamp<std::int64_t>(v.get_int64(), 0, 100);
  // Limited while still unsigned: 18446744073709551615 cast to a signed value first would become
  // -1 and score 0, not 100.
  if (v.is_uint64()) return std::min<std::uint64_t>(v.get_uint64(), 100);
  // The clamp comes before the cast, since converting 1e300 to a 64-bit integer is undefined. 72.9
  // gives 72 and -0.5 gives 0.
  if (v.is_double()) return static_cast<std::int64_t>(std::clamp(std::trunc(v.get_double()), 0.0, 100.0));
  return std::nullopt;
}

std::string exception_message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}


}  // namespace

std::string offer_relevance_user_prompt(std::string_view offering, const ProspectView& prospect,
                                        const ResearchView& research) {
  // The prospect's own role wins over the inferred one. An empty string counts as missing at each
  // step.
  std::string role = prospect.role_from_excel.value_or("");
  if (role.empty()) role = research.inferred_role().value_or("");
  if (role.empty()) role = "non specificato";
  const std::string summary = research.company_summary();
  const std::string signals = signals_text(research);

  std::string out = "OFFERTA DEL MITTENTE:\n";
  out += text::strip(offering);
  out += "\n\nPROSPECT (destinatario):\n- Azienda: ";
  out += prospect.company_name.empty() ? std::string("non specificata") : prospect.company_name;
  out += "\n- Ruolo: ";
  out += role;
  out += "\n- Settore / sintesi: ";
  out += summary.empty() ? std::string("non disponibile") : summary;
  out += "\n- Segnali: ";
  out += signals.empty() ? std::string("nessuno") : signals;
  out += "\n";
  return out;
}

std::optional<OfferRelevance> read_offer_relevance_reply(std::string_view reply) {
  const auto found = extract_json_object(reply);
  // When no object is extracted, the whole reply is parsed: 42 or [1, 2] is valid JSON and is
  // turned away by the object test below.
  const std::string json_text = found ? *found : std::string(text::strip(reply));
  boost::json::parse_options parse_options;
  parse_options.max_depth = text::json::kMaxDepth;
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(json_text, ec, {}, parse_options);
  if (ec || !parsed.is_object()) return std::nullopt;
  const auto& object = parsed.get_object();

  const auto score_it = object.find("score");
  // An object without a usable score is an empty result, not none: the caller logs a parse error
  // only for none.
  if (score_it == object.end()) return OfferRelevance{};
  const auto score = score_of(score_it->value());
  if (!score) return OfferRelevance{};

  const auto verdict_it = object.find("verdict");
  const std::string verdict = verdict_it == object.end() ? std::string() : text::py_str(verdict_it->value());
  // Stripping first keeps leading blanks from using up the 140 characters.
  return OfferRelevance{score,
                        std::string(text::head(text::strip(verdict), OFFER_RELEVANCE_MAX_VERDICT_CHARS))};
}

boost::asio::awaitable<OfferRelevance> score_offer_relevance(
    std::string_view offering, const ProspectView& prospect, const ResearchView& research,
    const CampaignView& campaign, llm::LLMClient& llm, const OfferRelevanceOptions& options) {
  if (text::strip(offering).empty()) co_return OfferRelevance{};

  const std::string user_prompt = offer_relevance_user_prompt(offering, prospect, research);
  // Tokenization stays outside the try block below, so that its failure reaches the caller before
  // anything is sent.
  std::optional<privacy::TokenizationContext> ctx;
  if (options.tokenizer != nullptr) {
    ctx = options.tokenizer->tokenize(user_prompt, privacy_view(prospect), privacy_view(campaign),
                                      options.custom_terms, options.sender_company, options.sender_domain,
                                      options.sender_tagline);
  }

  // Copied because the prospect is held by reference and may be gone when the coroutine resumes
  // after the call.
  const std::string prospect_id = prospect.id;
  std::string reply;
  std::exception_ptr failure;
  try {
    std::string system = options.read_prompt ? options.read_prompt(OFFER_RELEVANCE_PROMPT)
                                             : llm::read_prompt(OFFER_RELEVANCE_PROMPT);
    llm::GenerateOptions request;
    if (!options.model.empty()) request.model = options.model;
    request.max_tokens = OFFER_RELEVANCE_MAX_TOKENS;
    request.purpose = std::string(OFFER_RELEVANCE_PURPOSE);
    request.reasoning_effort = std::string(OFFER_RELEVANCE_REASONING_EFFORT);
    auto call = llm.generate(std::move(system), ctx ? ctx->tokenized_text : user_prompt, std::move(request));
    reply = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Tested before the warning: a cancelled job must end as cancelled, not as a draft without a
    // score.
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    log::warning("offer_relevance.llm_error",
                 {{"prospect_id", prospect_id}, {"error", exception_message(failure)}});
    co_return OfferRelevance{};
  }

  auto result = read_offer_relevance_reply(reply);
  if (!result) {
    log::warning("offer_relevance.parse_error", {{"prospect_id", prospect_id}});
    co_return OfferRelevance{};
  }
  if (!result->score) co_return OfferRelevance{};

  // The verdict was cut while still tokenized, so real values can make it longer than 140. A
  // placeholder that cannot be restored costs the verdict but not the score.
  if (ctx && options.detokenizer != nullptr && !result->verdict.empty()) {
    try {
      result->verdict = options.detokenizer->detokenize(result->verdict, *ctx);
    } catch (const privacy::TokenLeakError&) {
      result->verdict.clear();
    }
  }
  log::info("offer_relevance.scored", {{"prospect_id", prospect_id}, {"score", *result->score}});
  co_return *result;
}

}  // namespace vokmar::core::drafts::generation
