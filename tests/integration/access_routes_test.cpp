// The session gate and the access rules of the real executable, with a fake account service for
// the key set: a member kept to his own campaigns and contacts, a damaged token file, the path
// refusals, and the maintenance routes.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "tests/support/fake_account_service.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr const char* BINARY = "vokmar-packaged-consumer";

// Throws when the body is not JSON, has no "detail" or holds one that is not a string, so an
// answer of another shape fails the test instead of comparing as an empty text.
std::string detail_of(const HttpResult& r) {
  json::value v = json::parse(r.body);
  return json::value_to<std::string>(v.at("detail"));
}


// Operators op-mem (account acct-mem) and op-other; a campaign of each; contacts of each, one
// shared; drafts; orphaned rows for the purge.
void seed_rows() {
  // Rows go straight into the database, not through the routes, because the orphans below need
  // links that name missing rows.
  db::session_scope([](db::Session& s) {
    // The account stored here is the one a test later hands to sign_in: "acct-mem" makes the
    // session act as op-mem, the creator of c-mine.
    for (auto [id, account] : {std::pair{"op-mem", "acct-mem"}, std::pair{"op-other", "acct-other"}}) {
      models::User u;
      u.id = id;
      u.full_name = id;
      u.email = std::string(account) + "@example.com";
      u.zarn_account_id = account;
      s.insert(u);
    }
    for (auto [id, owner] : {std::pair{"c-mine", "op-mem"}, std::pair{"c-other", "op-other"}}) {
      models::Campaign c;
      c.id = id;
      c.name = id;
      c.event_reference = "";
      c.signature_block = "";
      c.opt_out_text = "";
      c.sender_account_id = "box";
      c.created_by_user_id = owner;
      s.insert(c);
    }
    // Sets only the prospect's own campaign_id. Taking part in a campaign is a separate row, added
    // by link.
    auto prospect = [&](const char* id, const char* campaign) {
      models::Prospect p;
      p.id = id;
      p.campaign_id = campaign;
      p.full_name = id;
      p.email = std::string(id) + "@client.example";
      p.category = "";
      s.insert(p);
    };
    // Neither id is looked up first, which is what lets the same helper write orphans.
    auto link = [&](const char* prospect_id, const char* campaign_id) {
      models::CampaignProspect cp;
      cp.prospect_id = prospect_id;
      cp.campaign_id = campaign_id;
      s.insert(cp);
    };
    prospect("p-mine", "c-mine");
    link("p-mine", "c-mine");
    // p-shared carries campaign_id c-mine but takes part in both campaigns. The member's 409, and
    // its survival when c-mine is deleted, both rest on the second link.
    prospect("p-shared", "c-mine");
    link("p-shared", "c-mine");
    link("p-shared", "c-other");
    prospect("p-theirs", "c-other");
    link("p-theirs", "c-other");
    // One orphan for each missing end: p-gone has no prospect row, c-gone no campaign row. With
    // the draft below they make the purge's "links":2 and "drafts":1, so a row added here changes
    // those counts.
    link("p-gone", "c-mine");   // orphaned participation
    link("p-mine", "c-gone");   // orphaned participation
    models::Draft d;
    d.prospect_id = "p-gone";   // orphaned draft
    d.campaign_id = "c-mine";
    d.subject = "s";
    d.body = "b";
    s.insert(d);
  });
}

// Asks the database rather than a route, so a request that was refused but deleted the row anyway
// is noticed.
template <class T>
bool exists(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.get<T>(id).has_value(); });
}

TEST(AccessRoutesTest, AMemberCannotChangeAnotherOperatorsItems) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_rows();
  inst.sign_in("acct-mem", "member");

  // Another operator's campaign and one that does not exist get the same status and text, so a
  // member cannot learn from the answer which ids are in use.
  auto other = inst.call("DELETE", "/api/campaigns/c-other");
  EXPECT_EQ(other.status, 404u);
  EXPECT_EQ(detail_of(other), "Campagna non trovata");
  auto missing = inst.call("DELETE", "/api/campaigns/c-nothing");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail_of(missing), "Campagna non trovata");
  EXPECT_TRUE(exists<models::Campaign>("c-other"));

  auto theirs = inst.call("DELETE", "/api/prospects/p-theirs");
  EXPECT_EQ(theirs.status, 404u);
  EXPECT_EQ(detail_of(theirs), "Contatto non trovato");
  // Here the answer is 409 and not 404: the contact is in the member's own c-mine, so it is no
  // secret to him, but deleting it would also take it out of c-other.
  auto shared = inst.call("DELETE", "/api/prospects/p-shared");
  EXPECT_EQ(shared.status, 409u);
  EXPECT_NE(detail_of(shared).find("usato anche in campagne di un altro operatore"), std::string::npos);
  EXPECT_TRUE(exists<models::Prospect>("p-shared"));
  EXPECT_TRUE(exists<models::Prospect>("p-theirs"));

  // The purge spans all operators' rows, so it is refused by role (403) and not by ownership.
  auto purge = inst.call("POST", "/api/campaigns/purge-orphans");
  EXPECT_EQ(purge.status, 403u);
  EXPECT_EQ(detail_of(purge), "Questa azione richiede un ruolo amministratore (owner o admin).");

  // His own items go.
  EXPECT_EQ(inst.call("DELETE", "/api/prospects/p-mine").status, 204u);
  EXPECT_FALSE(exists<models::Prospect>("p-mine"));
  // By now p-mine is gone, so p-shared is the one existing contact left in c-mine, and
  // delete_prospects=true has to spare it.
  auto own = inst.call("DELETE", "/api/campaigns/c-mine?delete_prospects=true");
  EXPECT_EQ(own.status, 204u);
  EXPECT_EQ(own.body, "");
  EXPECT_FALSE(exists<models::Campaign>("c-mine"));
  EXPECT_TRUE(exists<models::Prospect>("p-shared"));  // still takes part in c-other
}

// The admin signs in as op-other, who did not create c-mine, so reaching that campaign below can
// only come from the role.
TEST(AccessRoutesTest, MaintenanceRoutesForAManager) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_rows();
  inst.sign_in("acct-other", "admin");

  auto purge = inst.call("POST", "/api/campaigns/purge-orphans");
  ASSERT_EQ(purge.status, 200u) << purge.body;
  // Compared as text, so the order of the keys and the kinds with a zero count are part of the
  // contract.
  EXPECT_EQ(purge.body,
            R"({"links":2,"drafts":1,"research":0,"send_records":0,"tracking_events":0,"send_runs":0,"briefs":0})");
  // A second run finds nothing: the first one removed the orphans it counted.
  auto again = inst.call("POST", "/api/campaigns/purge-orphans");
  EXPECT_EQ(again.body,
            R"({"links":0,"drafts":0,"research":0,"send_records":0,"tracking_events":0,"send_runs":0,"briefs":0})");

  // A flag that is not a boolean is refused before anything is deleted. This stands ahead of the
  // real deletion because c-mine must still exist for the check.
  auto bad_flag = inst.call("DELETE", "/api/campaigns/c-mine?delete_prospects=maybe");
  EXPECT_EQ(bad_flag.status, 422u);
  EXPECT_TRUE(exists<models::Campaign>("c-mine"));

  // An admin reaches every campaign; a missing one is the operation's own 404.
  EXPECT_EQ(inst.call("DELETE", "/api/campaigns/c-mine").status, 204u);
  EXPECT_TRUE(exists<models::Prospect>("p-mine"));  // contacts kept by default
  auto missing = inst.call("DELETE", "/api/campaigns/c-mine");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(detail_of(missing), "Campagna non trovata");
  auto no_prospect = inst.call("DELETE", "/api/prospects/p-nothing");
  EXPECT_EQ(no_prospect.status, 404u);
  // The wording differs from the member's "Contatto non trovato" for a contact out of his reach,
  // so the text shows which of the two checks answered.
  EXPECT_EQ(detail_of(no_prospect), "Prospect non trovato");
  // The same request gave the member a 409; the admin may delete a contact that still takes part
  // in c-other.
  EXPECT_EQ(inst.call("DELETE", "/api/prospects/p-shared").status, 204u);
  EXPECT_FALSE(exists<models::Prospect>("p-shared"));
}

TEST(AccessRoutesTest, ABrokenTokenFileClosesDataRoutesWithServiceUnavailable) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_rows();

  // Nobody logged in: 401 on data routes, whatever the method.
  EXPECT_EQ(inst.call("POST", "/api/campaigns/purge-orphans").status, 401u);
  EXPECT_EQ(inst.call("DELETE", "/api/campaigns/c-mine").status, 401u);
  // Only the exact path /api/health is open, as checked further down. One that merely begins the
  // same way needs a session.
  EXPECT_EQ(inst.call("GET", "/api/healthz").status, 401u);

  // JSON cut off inside a string: the file exists but cannot be parsed, which must be told apart
  // from having no session (503, not 401).
  inst.write_token_file("{\"access_token\": \"trunc");
  for (auto [method, target] : {std::pair{"POST", "/api/campaigns/purge-orphans"},
                                std::pair{"DELETE", "/api/campaigns/c-mine"},
                                std::pair{"DELETE", "/api/prospects/p-mine"}, std::pair{"GET", "/api/users"}}) {
    SCOPED_TRACE(target);
    auto r = inst.call(method, target);
    EXPECT_EQ(r.status, 503u);
    EXPECT_NE(detail_of(r).find("Impossibile leggere la sessione"), std::string::npos);
  }
  EXPECT_TRUE(exists<models::Campaign>("c-mine"));
  // These routes stay reachable with the damaged file. /api/auth/me reports "ok": false instead of
  // failing.
  EXPECT_EQ(inst.call("GET", "/api/health").status, 200u);
  auto me = inst.call("GET", "/api/auth/me");
  EXPECT_EQ(me.status, 200u);
  EXPECT_EQ(json::parse(me.body).at("ok"), false);
  // Only the gate is judged here: any status but 503 will do, whatever the route itself makes of
  // an empty request.
  EXPECT_NE(inst.call("POST", "/api/device/store").status, 503u);
}

TEST(AccessRoutesTest, PathsThatCannotBeJudgedAreRefused) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_rows();
  // Each target reads differently once decoded or resolved. The first starts like the open
  // /api/auth/ but, with %2e%2e read as "..", becomes /api/campaigns/purge-orphans; the others use
  // a double slash, an encoded slash and an encoded backslash.
  for (const char* target : {"/api/auth/%2e%2e/campaigns/purge-orphans", "//api/auth/../campaigns/purge-orphans",
                             "/api/campaigns/c-mine%2F..%2F..", "/api/auth/%5C..%5Ccampaigns"}) {
    SCOPED_TRACE(target);
    // Written out by hand so that the target goes on the wire exactly as listed. Nobody is signed
    // in, so a 400 instead of a 401 also shows that the path is judged before the session.
    auto r = http_raw(inst.port(), std::string("POST ") + target +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 400u);
    EXPECT_NE(detail_of(r).find("Percorso della richiesta non valido"), std::string::npos);
  }
  // Collapsed slashes and letter case: judged as the router reads them, gated without a session.
  EXPECT_EQ(inst.call("POST", "//api//campaigns/purge-orphans").status, 401u);
  // Letter case is not folded: this is not the open /api/auth/me, so it needs a session, and with
  // one it is an unknown path (404 below).
  EXPECT_EQ(inst.call("GET", "/API/Auth/me").status, 401u);
  inst.sign_in("acct-other", "owner");
  EXPECT_EQ(inst.call("POST", "//api//campaigns/purge-orphans").status, 200u);
  EXPECT_EQ(inst.call("GET", "/API/Auth/me").status, 404u);
}

TEST(AccessRoutesTest, AnIdentityWithoutARoleIsNotRestricted) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_rows();
  // The same account is refused both of these requests when its role is "member", so the limits
  // hang on the role being present and not on the account.
  inst.sign_in("acct-mem", std::nullopt);
  EXPECT_EQ(inst.call("POST", "/api/campaigns/purge-orphans").status, 200u);
  EXPECT_EQ(inst.call("DELETE", "/api/campaigns/c-other").status, 204u);
}

}  // namespace
}  // namespace vokmar::testing
