#pragma once
// The review service: the operators' decisions on generated drafts (approve, reject,
// edit-and-approve, regenerate), the audit trail they leave, and the list of drafts that await
// review. It keeps the review queue's one invariant: a prospect has at most one approved draft per
// campaign, and a draft once sent is final.
//
// Every action refuses with `ReviewError` (its message is the operator-facing text); a second
// regeneration of the same prospect and campaign while one is in flight refuses with
// `RegenerationInProgress`. Any other failure is unexpected and leaves nothing written.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"

namespace vokmar::review {

// A refused action: the draft, prospect, research or campaign is missing, or the change is not
// allowed. The message is shown to the operator unchanged.
class ReviewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another regeneration of the same prospect and campaign has not finished yet.
class RegenerationInProgress : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PendingDraft {
  models::Draft draft;
  models::Prospect prospect;
};

models::Draft approve_draft(const std::string& draft_id, const std::string& actor_user_id,
                            const std::string& notes = "");
models::Draft reject_draft(const std::string& draft_id, const std::string& actor_user_id,
                           const std::string& notes = "");
// The reviewer's subject and body replace the draft's and its rich body is cleared, so both parts
// of the mail are made from the corrected text; the "edit" trail shows the rich body it held.
models::Draft edit_and_approve_draft(const std::string& draft_id, const std::string& actor_user_id,
                                     const std::string& new_subject, const std::string& new_body,
                                     const std::string& notes = "");

// Pending drafts whose prospect still exists. A non-empty campaign id keeps that campaign's drafts
// only; an owner keeps the drafts of campaigns that user created ("" matches nothing). Prospects
// and campaigns are read in bulk. No defined order.
std::vector<PendingDraft> get_pending_drafts(const std::optional<std::string>& campaign_id = std::nullopt,
                                             const std::optional<std::string>& owner_user_id = std::nullopt);

// Has the model write a new "pending" draft for the old draft's prospect and campaign, following
// the reviewer's feedback; returns the new draft. Model-client errors pass through unchanged.
boost::asio::awaitable<models::Draft> regenerate_draft(std::string draft_id, std::string actor_user_id,
                                                       std::string feedback = "");

}  // namespace vokmar::review
