/*
 * Runs the decisions and the pending list against a temporary database and checks what they
 * return, store, audit and log. Tests on the ReviewActions fixture share one seeded campaign
 * setup, while the table tests build a new database for each case so that row counts start from
 * zero. Most tests seed drafts, call the service, then read the rows back in a separate scope,
 * which shows what was committed and not just what the call returned. Refusals and failed audit
 * writes are checked for the opposite: unchanged rows, no trail and no log event. The last fixture
 * covers the filters of the pending list.
 */
#include "vokmar/review/service.h"

#include <algorithm>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/clock.h"
#include "vokmar/review/seed_for_tests.h"

namespace vokmar::review {
namespace {

using namespace review::testing;
using models::Draft;
using vokmar::testing::LogCapture;
using vokmar::testing::TempDatabase;

// Spelled out here instead of taken from the service's constant, so a change to the stored wording
// makes the approval test fail.
const std::string OTHER_APPROVED = "Rifiutata automaticamente: approvata un'altra bozza per il prospect.";

// The text must be a valid stored timestamp, as the parse result is dereferenced unchecked.
core::Instant at(const char* stored) { return core::parse_stored_instant(stored)->instant(); }

// Returns the first event with that name, or nullopt if none was logged.
std::optional<vokmar::testing::CapturedEvent> find_event(const std::vector<vokmar::testing::CapturedEvent>& events,
                                                        const std::string& name) {
  for (const auto& e : events)
    if (e.name() == name) return e;
  return std::nullopt;
}

// GoogleTest builds a new fixture object for each test, and its members exist before SetUp runs,
// so the seeding goes into that test's own database. The prospect p1 takes part in c1 only; c2 is
// there for drafts that must stay untouched.
class ReviewActions : public ::testing::Test {
 protected:
  void SetUp() override {
    add_campaign("c1", "op-1");
    add_campaign("c2", "op-2");
    add_prospect("p1", "c1");
    add_link("c1", "p1", "drafted");
  }
  TempDatabase database_;
};

// Six drafts of one prospect differ by status and campaign. Approving the target may reject only
// the two in c1 that are pending or approved; the rejected one, the one in c2 and the one without
// a campaign must keep their state.
TEST_F(ReviewActions, ApproveRejectsTheProspectsOtherLiveDraftsInThatCampaignOnly) {
  const std::string target = add_draft("p1", "c1");
  const std::string other_pending = add_draft("p1", "c1");
  const std::string other_approved = add_draft("p1", "c1", {.status = "approved"});
  const std::string already_rejected = add_draft("p1", "c1", {.status = "rejected"});
  const std::string other_campaign = add_draft("p1", "c2");
  const std::string no_campaign = add_draft("p1", std::nullopt, {.status = "approved"});

  // Time stands still from here, so the approved draft and the automatically rejected ones can be
  // compared with one exact instant.
  core::FixedClock clock(at("2026-03-02 09:15:00"));
  LogCapture logs;
  const Draft d = approve_draft(target, "op-1", "Ottima");

  EXPECT_EQ(d.review_status, "approved");
  EXPECT_EQ(d.reviewer_user_id, std::optional<std::string>("op-1"));
  EXPECT_EQ(d.review_notes, std::optional<std::string>("Ottima"));
  ASSERT_TRUE(d.reviewed_at);
  EXPECT_EQ(d.reviewed_at->instant(), at("2026-03-02 09:15:00"));
  for (const auto& id : {other_pending, other_approved}) {
    const Draft o = draft(id);
    EXPECT_EQ(o.review_status, "rejected");
    EXPECT_EQ(o.review_notes, std::optional<std::string>(OTHER_APPROVED));
    EXPECT_EQ(o.reviewer_user_id, std::optional<std::string>("op-1"));
    EXPECT_EQ(o.reviewed_at->instant(), at("2026-03-02 09:15:00"));
  }
  // The status alone could not show this: null notes prove that the draft rejected earlier was
  // skipped and not rejected a second time with the automatic reason.
  EXPECT_EQ(draft(already_rejected).review_notes, std::nullopt);
  EXPECT_EQ(draft(other_campaign).review_status, "pending");
  EXPECT_EQ(draft(no_campaign).review_status, "approved");
  EXPECT_EQ(link_status("c1", "p1"), "approved");

  const auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].actor_user_id.get(), "op-1");
  EXPECT_EQ(rows[0].action.get(), "approve");
  EXPECT_EQ(rows[0].entity_type.get(), "draft");
  EXPECT_EQ(rows[0].entity_id.get(), target);
  // The comparison is on the stored text, so the spacing after colons and commas matters, and so
  // does the order of the ids, which follows the order the drafts were added.
  EXPECT_EQ(rows[0].diff, std::optional<std::string>(R"({"auto_rejected_drafts": [")" + other_pending + R"(", ")" +
                                                     other_approved + R"("]})"));
  const auto ev = find_event(logs.events(), "review.approve");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->text("draft_id"), target);
  EXPECT_EQ(ev->text("actor"), "op-1");
  EXPECT_EQ(ev->value("auto_rejected")->as<std::int64_t>(), 2);
}

// Starts from a rejected draft, which shows that a rejection can be reversed by a later approval.
TEST_F(ReviewActions, ApprovingAloneStoresANullDiffAndEmptyNotesAsNull) {
  const std::string id = add_draft("p1", "c1", {.status = "rejected"});
  LogCapture logs;
  const Draft d = approve_draft(id, "op-1");
  EXPECT_EQ(d.review_status, "approved");
  EXPECT_EQ(d.review_notes, std::nullopt);
  ASSERT_EQ(audit_rows().size(), 1u);
  EXPECT_EQ(audit_rows()[0].diff, std::nullopt);
  EXPECT_EQ(find_event(logs.events(), "review.approve")->value("auto_rejected")->as<std::int64_t>(), 0);
}

// A missing campaign is matched as a group of its own and not as a wildcard: the other loose draft
// is rejected, while the approved draft in c1 keeps its status.
TEST_F(ReviewActions, ADraftWithoutCampaignOnlyCompetesWithTheProspectsOtherDraftsWithoutCampaign) {
  const std::string target = add_draft("p1", std::nullopt);
  const std::string other_loose = add_draft("p1", std::nullopt);
  const std::string in_campaign = add_draft("p1", "c1", {.status = "approved"});
  approve_draft(target, "op-1");
  EXPECT_EQ(draft(other_loose).review_status, "rejected");
  EXPECT_EQ(draft(in_campaign).review_status, "approved");
  // The approved draft names no campaign, so the participation in c1 must not move.
  EXPECT_EQ(link_status("c1", "p1"), "drafted");
}

TEST(ReviewActionTable, RejectStoresTheNotesVerbatimInTheTrailAndTouchesNoOtherDraft) {
  struct Case {
    const char* name;
    std::string start;
    std::string notes;
    std::optional<std::string> stored_notes;
    std::string diff;
  };
  // The first case separates the two places notes are kept: the draft gets null, the trail gets
  // "". The blank in the last case is not trimmed in either. In the second, the raw string holds
  // the backslashes that JSON escaping puts before the quotes.
  const Case cases[] = {
      {"pending, empty notes", "pending", "", std::nullopt, R"({"notes": ""})"},
      {"approved, accented notes", "approved", "Troppo lunga: è \"fredda\"", "Troppo lunga: è \"fredda\"",
       R"({"notes": "Troppo lunga: è \"fredda\""})"},
      {"rejected again, blank notes", "rejected", " ", " ", R"({"notes": " "})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case starts with empty tables; otherwise the check for
    // exactly one audit row would fail from the second case on.
    TempDatabase db;
    add_campaign("c1", "op-1");
    add_link("c1", "p1", "approved");
    const std::string id = add_draft("p1", "c1", {.status = c.start});
    // An approved sibling in the same campaign, which must stay approved because a rejection does
    // not touch competing drafts.
    const std::string other = add_draft("p1", "c1", {.status = "approved"});
    LogCapture logs;
    const Draft d = reject_draft(id, "op-2", c.notes);
    EXPECT_EQ(d.review_status, "rejected");
    EXPECT_EQ(d.review_notes, c.stored_notes);
    EXPECT_EQ(d.reviewer_user_id, std::optional<std::string>("op-2"));
    EXPECT_EQ(draft(other).review_status, "approved");
    EXPECT_EQ(link_status("c1", "p1"), "rejected");
    const auto rows = audit_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action.get(), "reject");
    EXPECT_EQ(rows[0].diff, std::optional<std::string>(c.diff));
    EXPECT_TRUE(find_event(logs.events(), "review.reject"));
  }
}

// Appends whole chunks, so a multi-byte character is never split; a count of zero gives an empty
// string.
std::string repeat(const std::string& chunk, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += chunk;
  return out;
}

// The rich body goes with the old text, so that both parts of the mail carry the correction.
TEST_F(ReviewActions, EditAndApproveReplacesTheTextsClearsTheRichBodyAndTrailsThemCutByCharacters) {
  // 500 and 300 two-byte characters: the trail keeps 200 characters of each, not 200 bytes.
  const std::string old_body = repeat("è", 500);
  const std::string new_body = repeat("à", 300);
  // The tag counts towards the limit: 3 characters of "<p>" plus 197 of the 250 letters make 200,
  // so the trail loses the closing tag.
  const std::string old_html = "<p>" + repeat("ì", 250) + "</p>";
  // The draft is already approved, a state that a plain approval refuses but an edit accepts.
  const std::string id =
      add_draft("p1", "c1", {.status = "approved", .subject = "Vecchio", .body = old_body, .body_html = old_html});
  const std::string other = add_draft("p1", "c1");
  LogCapture logs;
  const Draft d = edit_and_approve_draft(id, "op-1", "Nuovo «oggetto»", new_body);

  EXPECT_EQ(d.subject.get(), "Nuovo «oggetto»");
  EXPECT_EQ(d.body.get(), new_body);
  EXPECT_EQ(d.body_html, "");
  // Reads the row again, so the cleared rich body is known to be stored and not merely absent from
  // the returned object.
  EXPECT_EQ(draft(id).body_html, "");
  EXPECT_EQ(d.review_status, "approved");
  EXPECT_EQ(d.review_notes, std::nullopt);
  EXPECT_EQ(draft(other).review_status, "rejected");
  EXPECT_EQ(link_status("c1", "p1"), "approved");
  const auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action.get(), "edit");
  EXPECT_EQ(rows[0].diff, std::optional<std::string>(
                              R"({"subject": {"before": "Vecchio", "after": "Nuovo «oggetto»"}, "body": {"before": ")" +
                              repeat("è", 200) + R"(", "after": ")" + repeat("à", 200) +
                              R"("}, "body_html": {"before": "<p>)" + repeat("ì", 197) +
                              R"(", "after": ""}, "auto_rejected_drafts": [")" + other + R"("]})"));
  EXPECT_TRUE(find_event(logs.events(), "review.edit_approve"));
}

// With no competing draft and no rich body, the diff holds the subject and body keys alone. The
// new body contains a line break and quotes to check that both are escaped in the stored JSON.
TEST_F(ReviewActions, EditAloneLeavesTheRejectedListOutOfTheTrail) {
  const std::string id = add_draft("p1", "c1", {.subject = "A", .body = "B"});
  edit_and_approve_draft(id, "op-1", "C", "D\n\"E\"", "nota");
  EXPECT_EQ(draft(id).review_notes, std::optional<std::string>("nota"));
  EXPECT_EQ(audit_rows()[0].diff,
            std::optional<std::string>(
                R"({"subject": {"before": "A", "after": "C"}, "body": {"before": "B", "after": "D\n\"E\""}})"));
}

// A refused action changes nothing and leaves no trail.
TEST(ReviewActionTable, RefusalsChangeNothing) {
  enum Action { approve, reject, edit };
  struct Case {
    const char* name;
    Action action;
    std::string status;                        // of the draft acted on
    std::optional<std::string> campaign;       // of the draft acted on
    std::optional<std::string> sent_campaign;  // another draft of the prospect, sent, in this campaign
    // Needs a flag of its own, because an empty sent_campaign already means that no other draft
    // was sent.
    bool sent_elsewhere = false;               // ... or none
    std::string message;                       // "{id}" stands for the draft's id
  };
  const std::string reached = "Mail già inviata a questo prospect per questa campagna";
  // The first four cases are refused because of the draft's own status, the last three because
  // another draft of the prospect was already sent. In the final case both drafts lack a campaign,
  // so missing campaigns are matched with each other here too.
  const Case cases[] = {
      {"approve approved", approve, "approved", "c1", {}, false, "Draft {id} già approvato"},
      {"approve sent", approve, "sent", "c1", {}, false, "Draft {id} già inviato"},
      {"edit sent", edit, "sent", "c1", {}, false, "Draft {id} già inviato"},
      {"reject sent", reject, "sent", "c1", {}, false, "Draft {id} già inviato"},
      {"approve, prospect reached", approve, "rejected", "c1", "c1", false, reached},
      {"edit, prospect reached", edit, "pending", "c1", "c1", false, reached},
      {"approve loose draft, prospect reached without campaign", approve, "pending", {}, {}, true, reached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDatabase db;
    add_campaign("c1", "op-1");
    add_link("c1", "p1", "drafted");
    const std::string id = add_draft("p1", c.campaign, {.status = c.status});
    if (c.sent_campaign) add_draft("p1", c.sent_campaign, {.status = "sent"});
    if (c.sent_elsewhere) add_draft("p1", std::nullopt, {.status = "sent"});
    // A pending bystander in the same campaign. If an approval were refused only after rejecting
    // the competitors, this draft would show it.
    const std::string live = add_draft("p1", c.campaign, {.status = "pending"});
    const Draft before = draft(id);
    LogCapture logs;
    std::string message = c.message;
    // The id is known only once the draft is stored, so the placeholder's 4 characters are
    // replaced here. Messages without it are compared as they stand.
    if (const auto at_id = message.find("{id}"); at_id != std::string::npos) message.replace(at_id, 4, id);
    try {
      if (c.action == approve) approve_draft(id, "op-1", "n");
      if (c.action == reject) reject_draft(id, "op-1", "n");
      if (c.action == edit) edit_and_approve_draft(id, "op-1", "S", "B", "n");
      // Reached only if the action returned normally. The failure is recorded without leaving the
      // test, so the state checks below still run.
      ADD_FAILURE() << "not refused";
    } catch (const ReviewError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(draft(id).review_status, before.review_status);
    EXPECT_EQ(draft(id).subject.get(), before.subject.get());
    EXPECT_EQ(draft(live).review_status, "pending");
    EXPECT_EQ(link_status("c1", "p1"), "drafted");
    EXPECT_TRUE(audit_rows().empty());
    // The capture starts after the seeding, so an event found here could only come from the
    // refused action.
    EXPECT_TRUE(logs.events().empty());
  }
}

// No draft is seeded under this id, so each action has to stop at loading, before it writes
// anything.
TEST_F(ReviewActions, AnUnknownDraftIsRefusedByEveryAction) {
  const std::vector<std::function<void()>> actions = {
      [] { approve_draft("nope", "op-1"); },
      [] { reject_draft("nope", "op-1"); },
      [] { edit_and_approve_draft("nope", "op-1", "s", "b"); },
  };
  for (const auto& act : actions) {
    try {
      act();
      ADD_FAILURE() << "not refused";
    } catch (const ReviewError& e) {
      EXPECT_STREQ(e.what(), "Draft nope not found");
    }
  }
  EXPECT_TRUE(audit_rows().empty());
}

// A sent draft in another campaign, or the prospect's own rejected and pending drafts, do not
// stop an approval.
TEST_F(ReviewActions, ASentDraftInAnotherCampaignDoesNotBlockApproval) {
  add_draft("p1", "c2", {.status = "sent"});
  const std::string id = add_draft("p1", "c1", {.status = "rejected"});
  EXPECT_EQ(approve_draft(id, "op-1").review_status, "approved");
}

// The status to start from decides the result: drafted, rejected and approved participations
// follow the decision, while opted_out and sent stay as they are.
TEST(ReviewActionTable, TheParticipationMovesUnlessSuppressedSentOrMissing) {
  enum Action { approve, reject, edit };
  struct Case {
    const char* name;
    Action action;
    std::string link;  // "" for no participation row
    std::string expected;
  };
  const Case cases[] = {
      {"approve drafted", approve, "drafted", "approved"},
      {"edit rejected", edit, "rejected", "approved"},
      {"reject approved", reject, "approved", "rejected"},
      {"reject opted out", reject, "opted_out", "opted_out"},
      {"approve opted out", approve, "opted_out", "opted_out"},
      {"reject when already sent", reject, "sent", "sent"},
      {"no participation", approve, "", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDatabase db;
    add_campaign("c1", "op-1");
    if (!c.link.empty()) add_link("c1", "p1", c.link);
    const std::string id = add_draft("p1", "c1");
    if (c.action == approve) approve_draft(id, "op-1");
    if (c.action == reject) reject_draft(id, "op-1");
    if (c.action == edit) edit_and_approve_draft(id, "op-1", "s", "b");
    EXPECT_EQ(link_status("c1", "p1"), c.expected);
    // The decision on the draft is still recorded when the participation does not move, so the
    // count is one in every case.
    EXPECT_EQ(audit_rows().size(), 1u);
  }
}

// The trail belongs to the decision: when its row cannot be written, the decision is undone.
TEST_F(ReviewActions, AFailingAuditRowUndoesTheAction) {
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> actions = {
      {"approve", [](const std::string& id) { approve_draft(id, "op-1", "n"); }},
      {"reject", [](const std::string& id) { reject_draft(id, "op-1", "n"); }},
      {"edit", [](const std::string& id) { edit_and_approve_draft(id, "op-1", "S", "B", "n"); }},
  };
  const std::string id = add_draft("p1", "c1", {.subject = "A", .body = "B"});
  // Approving or editing the first draft would reject this one, so its unchanged status shows that
  // the automatic rejection is rolled back as well.
  const std::string other = add_draft("p1", "c1", {.status = "approved"});
  break_audit_table();
  // The three actions run on the same draft without seeding again, which works only because each
  // leaves it pending with its old subject.
  for (const auto& [name, act] : actions) {
    SCOPED_TRACE(name);
    LogCapture logs;
    // The database error reaches the caller as it is, not turned into a ReviewError, which is kept
    // for refusals.
    EXPECT_THROW(act(id), db::DatabaseError);
    const Draft d = draft(id);
    EXPECT_EQ(d.review_status, "pending");
    EXPECT_EQ(d.subject.get(), "A");
    EXPECT_EQ(d.review_notes, std::nullopt);
    EXPECT_EQ(draft(other).review_status, "approved");
    EXPECT_EQ(link_status("c1", "p1"), "drafted");
    EXPECT_TRUE(logs.events().empty());
  }
  EXPECT_TRUE(audit_rows().empty());
}

// Both approvals are expected to succeed. If a goes first, it rejects b; the second call then
// finds b rejected, approves it and rejects a. Either order ends with one approved draft, though
// which one may differ between rounds.
TEST_F(ReviewActions, ConcurrentApprovalsLeaveOneApprovedDraft) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string a = add_draft("p1", "c1");
    const std::string b = add_draft("p1", "c1");
    // Holds each thread until both have arrived, so that the two approvals overlap as closely as
    // possible.
    std::latch start(2);
    // An exception leaving a thread function ends the whole process, so a refused or failed
    // approval would abort the run instead of failing one check.
    auto approve_when_ready = [&start](std::string id) {
      start.arrive_and_wait();
      approve_draft(id, "op-1");
    };
    std::thread ta(approve_when_ready, a);
    std::thread tb(approve_when_ready, b);
    ta.join();
    tb.join();
    // Each comparison adds 0 or 1, so both a double approval and a round that leaves none are
    // caught.
    const int approved = (draft(a).review_status == "approved") + (draft(b).review_status == "approved");
    EXPECT_EQ(approved, 1);
    // Clear the round's drafts.
    db::session_scope([](db::Session& s) { s.execute("UPDATE draft SET review_status = 'rejected'"); });
  }
}

// Seeds three drafts that belong in the list, kept in ids_ under short names, and two that do not:
// an approved one and one whose prospect is missing. The last two have no entry in ids_.
class PendingListing : public ::testing::Test {
 protected:
  void SetUp() override {
    add_campaign("c1", "op-1");
    add_campaign("c2", "op-2");
    add_prospect("p1", "c1");
    add_prospect("p2", "c2");
    ids_["c1"] = add_draft("p1", "c1");
    ids_["c2"] = add_draft("p2", "c2");
    ids_["loose"] = add_draft("p1", std::nullopt);
    add_draft("p1", "c1", {.status = "approved"});
    add_draft("gone", "c1");  // its prospect no longer exists
  }
  // Turns the listed drafts into their short names, since ids are not known in advance, and into a
  // set, since the list has no defined order. A draft that is not in ids_ is silently left out of
  // the result.
  std::set<std::string> listed(const std::optional<std::string>& campaign, const std::optional<std::string>& owner) {
    std::set<std::string> out;
    for (const auto& item : get_pending_drafts(campaign, owner)) {
      // Checks that each draft is paired with its own prospect, which matters because p1 has more
      // than one pending draft.
      EXPECT_EQ(item.prospect.id, item.draft.prospect_id.get());
      for (const auto& [name, id] : ids_)
        if (id == item.draft.id) out.insert(name);
    }
    return out;
  }
  TempDatabase database_;
  std::map<std::string, std::string> ids_;
};

TEST_F(PendingListing, FiltersByCampaignAndOwner) {
  struct Case {
    const char* name;
    std::optional<std::string> campaign;
    std::optional<std::string> owner;
    std::set<std::string> expected;
  };
  // The owner case leaves out the loose draft because it has no campaign and therefore no owner.
  // The two cases with both filters differ only in the owner, so they show that a campaign id does
  // not override ownership.
  const Case cases[] = {
      {"no filter", {}, {}, {"c1", "c2", "loose"}},
      {"one campaign", "c1", {}, {"c1"}},
      {"empty campaign filters nothing", "", {}, {"c1", "c2", "loose"}},
      {"owner", {}, "op-2", {"c2"}},
      {"empty owner matches nothing", {}, "", {}},
      {"owner of no campaign", {}, "op-9", {}},
      {"campaign of another owner", "c1", "op-2", {}},
      {"own campaign", "c1", "op-1", {"c1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed(c.campaign, c.owner), c.expected);
  }
  // Covers what listed cannot see: if the approved draft or the one without a prospect were
  // returned, the names would still match but the count would exceed 3.
  EXPECT_EQ(get_pending_drafts().size(), 3u);
}

}  // namespace
}  // namespace vokmar::review
