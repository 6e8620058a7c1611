/*
 * Carries out a reviewer's decision on a draft and lists the drafts still waiting for one. Each
 * decision runs inside a single session scope: load the draft, run every refusal check, change the
 * row, move the participation, write the audit row, then reload the draft for the caller.
 * Approving and editing also reject the prospect's competing drafts in that scope, so no commit
 * lies between the two. An exception at any step leaves the scope before the log call, so an event
 * is logged only for a decision that went through. The listing uses one read scope and joins
 * drafts to prospects in memory.
 */
#include "vokmar/review/service.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/review/audit.h"
#include "vokmar/review/regeneration.h"
#include "vokmar/review/steps.h"

namespace vokmar::review {

namespace log = core::log;
using models::Draft;
using models::Prospect;

namespace {

// Bodies in the audit trail of an edit are cut to this many characters.
constexpr std::size_t AUDIT_BODY_CHARS = 200;

// Only a truly empty string becomes null; a single blank is kept as the note.
std::optional<std::string> notes_or_null(const std::string& notes) {
  if (notes.empty()) return std::nullopt;
  return notes;
}

boost::json::array id_list(const std::vector<std::string>& ids) {
  boost::json::array out;
  for (const auto& id : ids) out.emplace_back(id);
  return out;
}

// Changes the object in memory only, so the caller has to pass it to update afterwards. All four
// fields are overwritten, so an earlier reviewer, time or note does not survive a new decision.
void decide(Draft& d, std::string_view status, const std::string& actor, const std::string& notes) {
  d.review_status = std::string(status);
  d.reviewer_user_id = actor;
  d.reviewed_at = core::utc_datetime(core::now_utc());
  d.review_notes = notes_or_null(notes);
}

}  // namespace

Draft approve_draft(const std::string& draft_id, const std::string& actor_user_id, const std::string& notes) {
  // Kept outside the lambda because the log call after the scope needs it.
  std::size_t rejected_count = 0;
  Draft result = db::session_scope([&](db::Session& s) {
    Draft d = load_draft(s, draft_id);
    refuse_if_sent(d);
    refuse_if_regenerating(s, d);
    // Approving twice is refused here, while a rejected draft may still be approved. Editing has
    // no such check, so an approved draft can be corrected.
    if (d.review_status == STATUS_APPROVED) throw ReviewError("Draft " + draft_id + " già approvato");
    refuse_if_prospect_reached(s, d.prospect_id, d.campaign_id);

    decide(d, STATUS_APPROVED, actor_user_id, notes);
    s.update(d);
    request_participation_status(s, d.campaign_id, d.prospect_id, std::string(STATUS_APPROVED));
    // The draft's own id is passed along so that the one just approved is not rejected with its
    // competitors.
    const auto rejected =
        auto_reject_other_drafts(s, d.prospect_id, d.campaign_id, d.id, actor_user_id, REASON_OTHER_APPROVED);
    rejected_count = rejected.size();

    // Stays empty when no other draft was rejected, and the audit row then stores a null diff
    // instead of an empty list.
    std::optional<boost::json::object> diff;
    if (!rejected.empty()) diff = boost::json::object{{"auto_rejected_drafts", id_list(rejected)}};
    audit(s, actor_user_id, "approve", "draft", draft_id, diff);
    return load_draft(s, d.id);
  });
  // Runs after the session scope has returned, so a refusal or a failed write throws past it and
  // no event claims an approval that was undone.
  log::info("review.approve", {{"draft_id", draft_id},
                               {"actor", actor_user_id},
                               {"auto_rejected", static_cast<std::int64_t>(rejected_count)}});
  return result;
}

// Other drafts are left alone, and there is no check for an earlier mail to the prospect, since
// rejecting sends nothing. Rejecting a rejected draft is allowed: it replaces the reviewer and
// notes and adds another audit row.
Draft reject_draft(const std::string& draft_id, const std::string& actor_user_id, const std::string& notes) {
  Draft result = db::session_scope([&](db::Session& s) {
    Draft d = load_draft(s, draft_id);
    refuse_if_sent(d);
    refuse_if_regenerating(s, d);
    decide(d, STATUS_REJECTED, actor_user_id, notes);
    s.update(d);
    request_participation_status(s, d.campaign_id, d.prospect_id, std::string(STATUS_REJECTED));
    // The trail keeps the notes as given, so empty notes appear as "" here while the draft itself
    // stores null.
    audit(s, actor_user_id, "reject", "draft", draft_id, boost::json::object{{"notes", notes}});
    return load_draft(s, d.id);
  });
  log::info("review.reject", {{"draft_id", draft_id}, {"actor", actor_user_id}});
  return result;
}

Draft edit_and_approve_draft(const std::string& draft_id, const std::string& actor_user_id,
                             const std::string& new_subject, const std::string& new_body, const std::string& notes) {
  Draft result = db::session_scope([&](db::Session& s) {
    Draft d = load_draft(s, draft_id);
    refuse_if_sent(d);
    refuse_if_regenerating(s, d);
    refuse_if_prospect_reached(s, d.prospect_id, d.campaign_id);

    // The old texts must be copied before the assignments below, because the audit diff is built
    // from them after the row has changed.
    const std::string old_subject = d.subject.get();
    const std::string old_body = d.body.get();
    // The reviewer's text is the whole message: a rich body left in place would still go out as
    // the HTML part, with the wording the correction replaced.
    const std::string old_body_html = std::exchange(d.body_html, std::string());
    d.subject = new_subject;
    d.body = new_body;
    decide(d, STATUS_APPROVED, actor_user_id, notes);
    s.update(d);
    request_participation_status(s, d.campaign_id, d.prospect_id, std::string(STATUS_APPROVED));
    const auto rejected =
        auto_reject_other_drafts(s, d.prospect_id, d.campaign_id, d.id, actor_user_id, REASON_OTHER_APPROVED);

    // Subjects are recorded whole and only the bodies are cut. The full new body is in the draft,
    // but the old one survives only as this shortened text.
    boost::json::object diff{
        {"subject", boost::json::object{{"before", old_subject}, {"after", new_subject}}},
        {"body", boost::json::object{{"before", core::text::head(old_body, AUDIT_BODY_CHARS)},
                                     {"after", core::text::head(new_body, AUDIT_BODY_CHARS)}}}};
    // The key appears only when a rich body was actually cleared, so its absence means the draft
    // had none.
    if (!old_body_html.empty())
      diff["body_html"] = boost::json::object{{"before", core::text::head(old_body_html, AUDIT_BODY_CHARS)},
                                              {"after", ""}};
    if (!rejected.empty()) diff["auto_rejected_drafts"] = id_list(rejected);
    audit(s, actor_user_id, "edit", "draft", draft_id, diff);
    return load_draft(s, d.id);
  });
  log::info("review.edit_approve", {{"draft_id", draft_id}, {"actor", actor_user_id}});
  return result;
}

std::vector<PendingDraft> get_pending_drafts(const std::optional<std::string>& campaign_id,
                                             const std::optional<std::string>& owner_user_id) {
  return db::read_scope([&](db::Session& s) {
    const std::string pending(STATUS_PENDING);
    std::vector<Draft> drafts;
    // An empty campaign id counts as no filter, but an empty owner is still a filter and matches
    // no campaign with a real creator. In the owner branch, drafts without a campaign drop out
    // because a NULL campaign_id never satisfies IN.
    if (campaign_id && !campaign_id->empty())
      drafts = s.select<Draft>("WHERE review_status = ? AND campaign_id = ?", pending, *campaign_id);
    else if (owner_user_id)
      drafts = s.select<Draft>(
          "WHERE review_status = ? AND campaign_id IN (SELECT id FROM campaign WHERE created_by_user_id = ?)",
          pending, *owner_user_id);
    else
      drafts = s.select<Draft>("WHERE review_status = ?", pending);

    // The campaign branch above wins when both filters are given and ignores the owner, so
    // ownership has to be checked separately.
    if (campaign_id && !campaign_id->empty() && owner_user_id) {
      // Both filters: keep the campaign's drafts only when that user created it.
      const auto owned = s.count<models::Campaign>("WHERE id = ? AND created_by_user_id = ?", *campaign_id,
                                                   *owner_user_id);
      if (owned == 0) drafts.clear();
    }

    std::vector<std::string> prospect_ids;
    prospect_ids.reserve(drafts.size());
    for (const Draft& d : drafts) prospect_ids.push_back(d.prospect_id);
    // Sorting comes first because unique only drops adjacent repeats: p2, p1, p2 becomes p1, p2,
    // p2 and then p1, p2.
    std::sort(prospect_ids.begin(), prospect_ids.end());
    prospect_ids.erase(std::unique(prospect_ids.begin(), prospect_ids.end()), prospect_ids.end());
    std::unordered_map<std::string, Prospect> prospects;
    // The key is copied from p.id before p is moved from, because a pair initialises its first
    // member before its second.
    for (Prospect& p : s.select_in<Prospect>("id", prospect_ids)) prospects.emplace(p.id, std::move(p));

    std::vector<PendingDraft> out;
    out.reserve(drafts.size());
    for (Draft& d : drafts) {
      auto it = prospects.find(d.prospect_id);
      if (it == prospects.end()) continue;
      // The draft can be moved since it is used once, but the prospect is copied because several
      // drafts may share it.
      out.push_back(PendingDraft{std::move(d), it->second});
    }
    return out;
  });
}

}  // namespace vokmar::review
