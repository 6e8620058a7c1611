/*
 * Holds the guards and state changes that surround a review decision on a draft. The two refusals
 * report by throwing ReviewError, so they belong before a caller's own changes, while the
 * rejection and the participation request write through the session they are given. The campaign
 * is optional throughout: without one the draft queries switch to IS NULL, because in SQL a
 * comparison with NULL matches no row.
 */
#include "vokmar/review/steps.h"

#include "vokmar/campaigns/participation.h"
#include "vokmar/core/time.h"
#include "vokmar/review/service.h"

namespace vokmar::review {

using models::Draft;

models::Draft load_draft(db::Session& s, const std::string& draft_id) {
  auto draft = s.get<Draft>(draft_id);
  if (!draft) throw ReviewError("Draft " + draft_id + " not found");
  // The draft sits inside the optional, so a plain return would copy it; the move hands over its
  // contents instead.
  return std::move(*draft);
}

void refuse_if_sent(const models::Draft& draft) {
  if (draft.review_status == STATUS_SENT) throw ReviewError("Draft " + draft.id + " già inviato");
}

void refuse_if_prospect_reached(db::Session& s, const std::string& prospect_id,
                                const std::optional<std::string>& campaign_id) {
  const std::string sent(STATUS_SENT);
  // An engaged but empty campaign_id takes the first query and matches rows stored with an empty
  // campaign, not those with NULL.
  const std::int64_t n =
      campaign_id
          ? s.count<Draft>("WHERE prospect_id = ? AND campaign_id = ? AND review_status = ?", prospect_id,
                           *campaign_id, sent)
          : s.count<Draft>("WHERE prospect_id = ? AND campaign_id IS NULL AND review_status = ?", prospect_id, sent);
  if (n > 0) throw ReviewError("Mail già inviata a questo prospect per questa campagna");
}

std::vector<std::string> auto_reject_other_drafts(db::Session& s, const std::string& prospect_id,
                                                  const std::optional<std::string>& campaign_id,
                                                  const std::string& keep_draft_id,
                                                  const std::string& actor_user_id, std::string_view reason,
                                                  const std::set<std::string>* approved_before) {
  const std::string pending(STATUS_PENDING), approved(STATUS_APPROVED);
  std::vector<Draft> others =
      campaign_id
          ? s.select<Draft>("WHERE prospect_id = ? AND campaign_id = ? AND id != ? AND review_status IN (?, ?)",
                            prospect_id, *campaign_id, keep_draft_id, pending, approved)
          : s.select<Draft>("WHERE prospect_id = ? AND campaign_id IS NULL AND id != ? AND review_status IN (?, ?)",
                            prospect_id, keep_draft_id, pending, approved);
  const core::DateTime at = core::utc_datetime(core::now_utc());
  std::vector<std::string> ids;
  ids.reserve(others.size());
  for (Draft& d : others) {
    // With approved_before {a}, approved drafts a and b and pending draft c, this rejects a and c
    // and skips b. A null pointer turns the check off, so b is rejected too.
    if (approved_before && d.review_status == STATUS_APPROVED && !approved_before->contains(d.id)) continue;
    d.review_status = std::string(STATUS_REJECTED);
    d.reviewer_user_id = actor_user_id;
    d.reviewed_at = at;
    d.review_notes = std::string(reason);
    s.update(d);
    ids.push_back(d.id);
  }
  return ids;
}

void request_participation_status(db::Session& s, const std::optional<std::string>& campaign_id,
                                  const std::string& prospect_id, const std::string& status) {
  // Without a campaign there is no link to look up, so the request goes straight to set_status.
  if (campaign_id && !campaign_id->empty()) {
    const auto link = campaigns::get_link(s, *campaign_id, prospect_id);
    if (link && link->status == STATUS_SENT) return;
  }
  campaigns::set_status(s, campaign_id, prospect_id, status);
}

}  // namespace vokmar::review
