#pragma once
// The layer between the stored data and the pure draft generation: loads what a first e-mail
// needs (writing rules, private terms, the sender company, the sender persona, the campaign's
// briefs, the writing style), reads the generation settings once, runs the generation and stores
// the result as a new pending draft. Per-user inputs are those of the campaign's creator,
// whoever asks. Used for first drafts and for regenerations.
//
// Every database step runs on the worker pool in a unit of work of its own; none spans a model
// call. Nothing is caught: failures reach the caller, and nothing is stored on a failure; a
// prospect deleted meanwhile gets no draft (research::ProspectGoneError).

#include <optional>
#include <string>

#include "vokmar/core/llm/client.h"
#include "vokmar/core/llm/purpose.h"
#include "vokmar/runtime/coro.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"

namespace vokmar::pipeline {

struct DraftRequest {
  int iteration = 1;
  std::string user_feedback;
  std::string purpose = std::string(core::llm::PURPOSE_INITIAL);
  // Made of record ids only; none: "<campaign id>:<prospect id>".
  std::optional<std::string> unit_key;
};

boost::asio::awaitable<models::Draft> generate_draft(const models::Prospect& prospect,
                                                     const models::Research& research,
                                                     const models::Campaign& campaign, core::llm::LLMClient& llm,
                                                     DraftRequest request = {});

}  // namespace vokmar::pipeline
