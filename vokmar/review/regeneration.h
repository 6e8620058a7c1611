#pragma once
// Regeneration of a draft with the reviewer's feedback, with the model client given instead of
// the process-wide one (regenerate_draft of service.h uses get_llm()).

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "vokmar/core/llm/client.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/research.h"

namespace vokmar::review {

inline constexpr const char* NO_OFFER_MESSAGE =
    "La campagna non ha un'offerta: compila «La tua offerta» nella campagna oppure allega un brief prima di "
    "rigenerare la mail.";
inline constexpr const char* REGENERATION_IN_PROGRESS_MESSAGE = "Rigenerazione già in corso per questo prospect";

// RegenerationInProgress while a regeneration of the draft's prospect and campaign (the draft's
// own campaign, else the one its prospect came with) runs in this process: a decision or an edit
// taken now would be undone when the new draft arrives.
void refuse_if_regenerating(db::Session& s, const models::Draft& draft);

boost::asio::awaitable<models::Draft> regenerate_draft_with(std::string draft_id, std::string actor_user_id,
                                                            std::string feedback,
                                                            std::shared_ptr<core::llm::LLMClient> llm);

}  // namespace vokmar::review
