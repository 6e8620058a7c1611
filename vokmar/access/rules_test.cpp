// Every access check's decision for each kind of caller, on one small installation.
#include "vokmar/access/rules.h"

#include <gtest/gtest.h>

#include "tests/support/temp_database.h"
#include "vokmar/access/caller.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/models/all.h"

namespace vokmar::access {
namespace {

using OptText = std::optional<std::string>;

account::SessionInfo identity(OptText role, std::string account = "acct-mem") {
  account::SessionInfo info;
  info.user_id = "user-" + account;
  info.email = account + "@x.it";
  info.zarn_account_id = account;
  info.role = std::move(role);
  return info;
}

// The defaults describe a caller on op-mem's account in a normal build, so a test names only what
// differs. The developer-build flag belongs to the caller, which lets one process test both kinds
// of build.
Caller signed_in(OptText role, std::string account = "acct-mem", bool dev = false) {
  return Caller{.state = SessionState::signed_in, .identity = identity(std::move(role), std::move(account)),
                .dev_build = dev};
}

// The caller goes straight into the context, where the checks look for it, so no login or stored
// session is needed. The router guards read the path parameters set here. In Beast, 11 means
// HTTP/1.1.
http::RequestContext request_of(const Caller& caller, http::PathParams params = {}) {
  http::RequestContext ctx(http::HttpRequest{boost::beast::http::verb::get, "/api/x", 11}, "/api/x", {});
  ctx.put(caller);
  ctx.set_path_params(std::move(params));
  return ctx;
}

// 0 when the check passes, else the status it refuses with.
template <class F>
unsigned status_of(F&& check) {
  // Only HttpError is turned into a number. Any other exception leaves the helper and fails the
  // test, so a database error cannot pass for a refusal.
  try {
    check();
    return 0;
  } catch (const http::HttpError& e) {
    return e.status();
  }
}

// Operators "op-mem" (account acct-mem) and "op-other" (acct-other); their campaigns, contacts
// and drafts.
void seed_installation() {
  db::session_scope([](db::Session& s) {
    auto user = [&](const char* id, const char* account) {
      models::User u;
      u.id = id;
      u.full_name = id;
      u.email = std::string(account) + "@x.it";
      u.zarn_account_id = account;
      s.insert(u);
    };
    user("op-mem", "acct-mem");
    user("op-other", "acct-other");
    auto campaign = [&](const char* id, const char* owner) {
      models::Campaign c;
      c.id = id;
      c.name = id;
      c.event_reference = "";
      c.signature_block = "";
      c.opt_out_text = "";
      c.sender_account_id = "box";
      c.created_by_user_id = owner;
      s.insert(c);
    };
    campaign("c-mine", "op-mem");
    campaign("c-other", "op-other");
    // An empty creator belongs to nobody: a member gets 404 for it, and so does a member without
    // an operator record, whose placeholder id differs from "".
    campaign("c-blank", "");
    // The creator differs from "op-mem" only in letter case and the member is refused, which pins
    // an exact comparison of ids.
    campaign("c-case", "OP-MEM");
    auto prospect = [&](const char* id, const char* created_in) {
      models::Prospect p;
      p.id = id;
      p.campaign_id = created_in;
      p.full_name = id;
      p.email = std::string(id) + "@y.it";
      p.category = "";
      s.insert(p);
    };
    auto link = [&](const char* prospect_id, const char* campaign_id) {
      models::CampaignProspect cp;
      cp.prospect_id = prospect_id;
      cp.campaign_id = campaign_id;
      s.insert(cp);
    };
    // When the campaign is null or empty, the decision falls back on the campaign that created the
    // contact. d-legacy and d-legacy-empty belong to p-mine, created in c-mine, so the member
    // passes on both.
    auto draft = [&](const char* id, const char* prospect_id, OptText campaign_id) {
      models::Draft d;
      d.id = id;
      d.prospect_id = prospect_id;
      d.campaign_id = std::move(campaign_id);
      d.subject = "s";
      d.body = "b";
      s.insert(d);
    };
    prospect("p-mine", "c-mine");
    link("p-mine", "c-mine");
    // The member's own link lets him read this contact, while the link to c-other blocks deletion
    // with 409 and editing with 404.
    prospect("p-shared", "c-mine");
    link("p-shared", "c-mine");
    link("p-shared", "c-other");
    prospect("p-theirs", "c-other");
    link("p-theirs", "c-other");
    // Created and linked in c-mine alone, yet the draft in c-other is enough to refuse the member
    // both deletion and editing.
    prospect("p-unlinked-drafts", "c-mine");
    link("p-unlinked-drafts", "c-mine");
    draft("d-left-behind", "p-unlinked-drafts", "c-other");
    // Created in c-other, but linked only to c-mine, and its draft names a campaign that does not
    // exist. The member may delete it: the creating campaign alone does not count as another
    // operator's hold, nor does an orphan draft.
    prospect("p-orphan-drafts", "c-other");
    link("p-orphan-drafts", "c-mine");
    draft("d-orphan", "p-orphan-drafts", "c-gone");
    // Differs from p-orphan-drafts only in the draft's null campaign, and that turns the answer
    // into 409.
    prospect("p-legacy-elsewhere", "c-other");
    link("p-legacy-elsewhere", "c-mine");
    draft("d-legacy-theirs", "p-legacy-elsewhere", std::nullopt);  // counts for its creating campaign
    // Without a link row, access rests on the creating campaign alone.
    prospect("p-nolink-mine", "c-mine");
    link("p-gone-campaign", "c-gone");
    draft("d-mine", "p-mine", "c-mine");
    draft("d-other", "p-theirs", "c-other");
    draft("d-legacy", "p-mine", std::nullopt);
    draft("d-legacy-empty", "p-mine", "");
    draft("d-legacy-gone", "p-missing", std::nullopt);
  });
}

struct Check {
  const char* name;
  std::function<void(http::RequestContext&)> run;
};

// Position matters: MEMBER is matched to this list by index. A check added in the middle needs its
// status at the same place there, and the manager-only action must stay last because
// member_without_operator() overwrites the last entry.
const std::vector<Check>& checks() {
  static const std::vector<Check> all = {
      {"campaign mine", [](auto& c) { require_campaign_access(c, "c-mine"); }},
      {"campaign other", [](auto& c) { require_campaign_access(c, "c-other"); }},
      {"campaign missing", [](auto& c) { require_campaign_access(c, "c-missing"); }},
      {"campaign blank creator", [](auto& c) { require_campaign_access(c, "c-blank"); }},
      {"campaign creator in other case", [](auto& c) { require_campaign_access(c, "c-case"); }},
      {"draft mine", [](auto& c) { require_draft_access(c, "d-mine"); }},
      {"draft other", [](auto& c) { require_draft_access(c, "d-other"); }},
      {"draft legacy null campaign", [](auto& c) { require_draft_access(c, "d-legacy"); }},
      {"draft legacy empty campaign", [](auto& c) { require_draft_access(c, "d-legacy-empty"); }},
      {"draft legacy contact gone", [](auto& c) { require_draft_access(c, "d-legacy-gone"); }},
      {"draft missing", [](auto& c) { require_draft_access(c, "d-missing"); }},
      {"contact mine", [](auto& c) { require_prospect_access(c, "p-mine"); }},
      {"contact shared", [](auto& c) { require_prospect_access(c, "p-shared"); }},
      {"contact theirs", [](auto& c) { require_prospect_access(c, "p-theirs"); }},
      {"contact created in mine, no link", [](auto& c) { require_prospect_access(c, "p-nolink-mine"); }},
      {"contact missing", [](auto& c) { require_prospect_access(c, "p-missing"); }},
      {"delete contact mine", [](auto& c) { require_exclusive_prospect_access(c, "p-mine"); }},
      {"delete contact shared", [](auto& c) { require_exclusive_prospect_access(c, "p-shared"); }},
      {"delete contact with drafts left elsewhere",
       [](auto& c) { require_exclusive_prospect_access(c, "p-unlinked-drafts"); }},
      {"delete contact with orphan drafts only",
       [](auto& c) { require_exclusive_prospect_access(c, "p-orphan-drafts"); }},
      {"delete contact with a legacy draft of another's campaign",
       [](auto& c) { require_exclusive_prospect_access(c, "p-legacy-elsewhere"); }},
      {"delete contact theirs", [](auto& c) { require_exclusive_prospect_access(c, "p-theirs"); }},
      {"edit contact mine", [](auto& c) { require_prospect_edit_access(c, "p-mine"); }},
      {"edit contact shared", [](auto& c) { require_prospect_edit_access(c, "p-shared"); }},
      {"edit contact with drafts left elsewhere",
       [](auto& c) { require_prospect_edit_access(c, "p-unlinked-drafts"); }},
      {"edit contact theirs", [](auto& c) { require_prospect_edit_access(c, "p-theirs"); }},
      {"manager-only action", [](auto& c) { require_manage_role(c); }},
  };
  return all;
}

struct CallerCase {
  const char* name;
  Caller caller;
  std::vector<unsigned> expected;  // one status per check, in the order of checks()
};

std::vector<unsigned> all_of(unsigned status) { return std::vector<unsigned>(checks().size(), status); }

// GoogleTest finds this overload by argument-dependent lookup and prints the case by its name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const CallerCase& c, std::ostream* os) { *os << c.name; }

class AccessDecisions : public ::testing::TestWithParam<CallerCase> {};

TEST_P(AccessDecisions, PerCheck) {
  const CallerCase& c = GetParam();
  testing::TempDatabase db;
  seed_installation();
  // A row of the wrong length stops the test here, before c.expected[i] could read past its end.
  ASSERT_EQ(c.expected.size(), checks().size());
  for (std::size_t i = 0; i < checks().size(); ++i) {
    SCOPED_TRACE(checks()[i].name);
    auto ctx = request_of(c.caller);
    EXPECT_EQ(status_of([&] { checks()[i].run(ctx); }), c.expected[i]);
  }
}

// Five campaign, six draft, five contact, six deletion and four edit statuses plus the manager
// action make 27, the length of checks(). A shared contact shows how the rules differ: 0 to read
// it, 409 to delete it, 404 to edit it.
const std::vector<unsigned> MEMBER = {0,   404, 404, 404, 404,                // campaigns
                                      0,   404, 0,   0,   404, 404,           // drafts
                                      0,   0,   404, 0,   404,                // contacts
                                      0,   409, 409, 0,   409, 404,           // deletions
                                      0,   404, 404, 404,                     // edits
                                      403};
// A member without a local operator owns nothing, so even c-mine and its contacts answer 404.
// Deletions do too, since the access check comes before the one that answers 409. The manager
// action depends on the role alone and keeps its 403.
std::vector<unsigned> member_without_operator() {
  auto v = all_of(404);
  v.back() = 403;
  return v;
}

// Unrestricted callers pass even on "c-missing", so a passed check does not prove that the item
// exists. The developer flag lifts the limits of a role but not the need for a readable session,
// hence the 503 in the last case. The names become test names: they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Callers, AccessDecisions,
    ::testing::Values(CallerCase{"admin", signed_in("admin"), all_of(0)},
                      CallerCase{"owner_in_capitals_with_spaces", signed_in("  OWNER "), all_of(0)},
                      CallerCase{"admin_in_capitals", signed_in("Admin"), all_of(0)},
                      CallerCase{"identity_without_role", signed_in(std::nullopt), all_of(0)},
                      CallerCase{"member", signed_in("member"), MEMBER},
                      CallerCase{"member_in_capitals", signed_in(" MEMBER"), MEMBER},
                      CallerCase{"unknown_role_is_member", signed_in("viewer"), MEMBER},
                      CallerCase{"empty_role_is_member", signed_in(""), MEMBER},
                      CallerCase{"member_without_local_operator", signed_in("member", "acct-new"),
                                 member_without_operator()},
                      CallerCase{"member_in_developer_build", signed_in("member", "acct-mem", true), all_of(0)},
                      CallerCase{"no_session", Caller{.state = SessionState::signed_out}, all_of(401)},
                      CallerCase{"unreadable_session", Caller{.state = SessionState::unreadable}, all_of(503)},
                      CallerCase{"unreadable_session_developer_build",
                                 Caller{.state = SessionState::unreadable, .dev_build = true}, all_of(503)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessRefusals, CarryTheirItalianDetails) {
  testing::TempDatabase db;
  seed_installation();
  auto detail_of = [](auto&& check) {
    try {
      check();
    } catch (const http::HttpError& e) {
      return std::string(e.detail().as_string());
    }
    return std::string("<passed>");
  };
  auto ctx = request_of(signed_in("member"));
  EXPECT_EQ(detail_of([&] { require_campaign_access(ctx, "c-other"); }), "Campagna non trovata");
  EXPECT_EQ(detail_of([&] { require_draft_access(ctx, "d-missing"); }), "Bozza non trovata");
  EXPECT_EQ(detail_of([&] { require_prospect_access(ctx, "p-theirs"); }), "Contatto non trovato");
  EXPECT_EQ(detail_of([&] { require_exclusive_prospect_access(ctx, "p-shared"); }),
            "Questo contatto è usato anche in campagne di un altro operatore: eliminarlo cancellerebbe le sue bozze e "
            "il suo storico di invio. Rimuovilo dalla tua campagna, oppure chiedi a un amministratore di eliminarlo.");
  EXPECT_EQ(detail_of([&] { require_prospect_edit_access(ctx, "p-shared"); }), "Contatto non trovato");
  EXPECT_EQ(detail_of([&] { require_manage_role(ctx); }),
            "Questa azione richiede un ruolo amministratore (owner o admin).");
}

TEST(MemberScope, ByCaller) {
  testing::TempDatabase db;
  seed_installation();
  auto scope = [](const Caller& c) {
    auto ctx = request_of(c);
    return member_scope_user_id(ctx);
  };
  EXPECT_EQ(scope(signed_in("member")), OptText("op-mem"));
  // The placeholder has to come back here instead of none: none means unrestricted, and a member
  // without an operator record would then see the whole installation.
  EXPECT_EQ(scope(signed_in("member", "acct-new")), OptText("__vokmar_no_local_operator__"));
  EXPECT_EQ(scope(signed_in("admin")), std::nullopt);
  EXPECT_EQ(scope(signed_in(std::nullopt)), std::nullopt);
  EXPECT_EQ(scope(signed_in("member", "acct-mem", true)), std::nullopt);
  EXPECT_EQ(status_of([&] { scope(Caller{.state = SessionState::signed_out}); }), 401u);
  EXPECT_EQ(status_of([&] { scope(Caller{.state = SessionState::unreadable}); }), 503u);

  auto ctx = request_of(signed_in("admin", "acct-other"));
  EXPECT_EQ(current_operator(ctx)->id, "op-other");  // the account's operator, whatever the role
  auto out = request_of(Caller{.state = SessionState::signed_out});
  // Unlike member_scope_user_id, which throws 401 for a signed-out caller, these two answer none.
  EXPECT_EQ(current_session_info(out), std::nullopt);
  EXPECT_EQ(current_operator(out), std::nullopt);
}

TEST(RouterGuards, JudgeTheMatchedRoutesParameter) {
  testing::TempDatabase db;
  seed_installation();
  const Caller member = signed_in("member");
  auto run = [&](auto guard, http::PathParams params) {
    auto ctx = request_of(member, std::move(params));
    return status_of([&] { guard(ctx); });
  };
  EXPECT_EQ(run(require_campaign_access_dep, {}), 0u);  // list, create
  // An empty parameter counts as an absent one.
  EXPECT_EQ(run(require_campaign_access_dep, {{"campaign_id", ""}}), 0u);
  EXPECT_EQ(run(require_campaign_access_dep, {{"campaign_id", "c-mine"}}), 0u);
  EXPECT_EQ(run(require_campaign_access_dep, {{"campaign_id", "c-other"}}), 404u);
  // Each guard looks only at its own parameter: the campaign guard lets another operator's draft
  // through, so a draft route needs the draft guard.
  EXPECT_EQ(run(require_campaign_access_dep, {{"draft_id", "d-other"}}), 0u);
  EXPECT_EQ(run(require_draft_access_dep, {{"draft_id", "d-other"}}), 404u);
  EXPECT_EQ(run(require_draft_access_dep, {{"draft_id", "d-mine"}}), 0u);
  EXPECT_EQ(run(require_draft_access_dep, {{"campaign_id", "c-other"}}), 0u);
}

struct RoleCase {
  OptText raw;
  OptText canonical;
};

TEST(CanonicalRole, FailsClosed) {
  // None and "" part ways: no role stays none, which is unrestricted, while an empty or blank role
  // becomes "member". After trimming, the whole word must match, so "superadmin" and "ow ner" are
  // members. The last row shows that no-break spaces are trimmed too.
  const RoleCase cases[] = {
      {std::nullopt, std::nullopt}, {"owner", "owner"},   {"ADMIN", "admin"},   {" Admin\t", "admin"},
      {"member", "member"},         {"", "member"},       {"   ", "member"},    {"viewer", "member"},
      {"superadmin", "member"},     {"admin ", "admin"},  {"ow ner", "member"}, {"\u00a0owner\u00a0", "owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.value_or("<none>"));
    EXPECT_EQ(canonical_role(c.raw), c.canonical);
  }
}

}  // namespace
}  // namespace vokmar::access
