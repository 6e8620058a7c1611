// The operator routes of /api/users on the real executable: the record's shape, creation and its
// duplicate e-mail, updates (a duplicate e-mail answers 409 too), deletion by managers, and what
// a member may reach.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/integration/installation.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// Matched word for word in the answers. A member asking for someone else's record gets this same
// text, so the reply does not tell him whether the id exists.
constexpr const char* NOT_FOUND = "Utente non trovato";
constexpr const char* MANAGERS_ONLY = "Questa azione richiede un ruolo amministratore (owner o admin).";

// Returns the refusal's detail as a value of its own, which outlives the parsed body. An answer
// without that key throws and so fails the test.
json::value detail(const HttpResult& r) { return json::parse(r.body).at("detail"); }

// A wrong status is recorded with the body as explanation, and the function still goes on to
// parse. It therefore suits only answers that carry a JSON object; an empty body, as a 204 has,
// would throw.
json::object ok(const HttpResult& r, unsigned status = 200) {
  EXPECT_EQ(r.status, status) << r.body;
  return json::parse(r.body).as_object();
}

std::string text(const json::object& o, const char* key) { return json::value_to<std::string>(o.at(key)); }

// Writes the row directly through the database, because the create route does not let a caller
// choose the id or the account. The role is left to the model's default, which the member test
// expects to be "member". `created` must be in the stored format, since the parsed result is
// dereferenced unchecked.
void seed_user(const std::string& id, const std::string& email, std::optional<std::string> account = std::nullopt,
               const std::string& created = "2025-03-04 09:15:02") {
  db::session_scope([&](db::Session& s) {
    models::User u;
    u.id = id;
    u.full_name = "Name " + id;
    u.email = email;
    u.zarn_account_id = std::move(account);
    u.created_at = *core::parse_stored_instant(created);
    s.insert(u);
  });
}

// `ciphertext` has three cases that matter to the readiness check: no value, an empty string and
// some text.
void seed_mailbox(const std::string& id, const std::string& owner, const std::string& address,
                  std::optional<std::string> ciphertext) {
  db::session_scope([&](db::Session& s) {
    models::SenderAccount m;
    m.id = id;
    m.owner_user_id = owner;
    m.mailbox_email = address;
    m.display_name = "Box";
    m.smtp_password_encrypted = std::move(ciphertext);
    s.insert(m);
  });
}

// One installation serves all tests of this fixture, and records left by one test are still there
// for the next. Each test therefore uses ids and e-mail addresses of its own.
class UsersRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    // The later calls rely on this owner session; without a manager's role the deletions would be
    // refused.
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  static HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return inst_->call(method, target, body);
  }
  static Installation* inst_;
};
Installation* UsersRoutesTest::inst_ = nullptr;

TEST_F(UsersRoutesTest, CreateReadUpdateDelete) {
  // The body also offers an id and an account, which the checks below want ignored: the id comes
  // out different from "forced" and the account is null.
  json::object created = ok(call("POST", "/api/users",
                                 R"({"full_name": "Anna", "email": "anna@firm.it", "id": "forced",
                                     "zarn_account_id": "acct-forced", "created_at": "1999-01-01"})"),
                            201);
  std::vector<std::string> keys;
  for (const auto& kv : created) keys.emplace_back(kv.key());
  // Comparing vectors fixes the order of the keys as well as their names, so a field that is
  // added, dropped or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "full_name", "email", "role", "zarn_account_id", "default_signature",
                                            "default_sender_account_id", "created_at", "mailbox_authorized"}));
  const std::string id = text(created, "id");
  EXPECT_NE(id, "forced");
  EXPECT_EQ(created.at("role"), json::value("member"));
  EXPECT_EQ(created.at("zarn_account_id"), json::value(nullptr));
  EXPECT_EQ(created.at("mailbox_authorized"), json::value(false));
  EXPECT_TRUE(text(created, "created_at").ends_with("+00:00"));

  EXPECT_EQ(ok(call("GET", "/api/users/" + id)), created);
  // An update naming no field succeeds and returns the record unchanged.
  EXPECT_EQ(ok(call("PUT", "/api/users/" + id, "{}")), created);

  // An empty string is a value and gets stored, while null for the name leaves "Anna" in place.
  // The sender account "mb-none" is accepted although no mailbox with that id is seeded here.
  json::object changed = ok(call("PUT", "/api/users/" + id,
                                 R"({"default_signature": "", "role": "admin", "full_name": null,
                                     "default_sender_account_id": "mb-none"})"));
  EXPECT_EQ(changed.at("default_signature"), json::value(""));
  EXPECT_EQ(changed.at("role"), json::value("admin"));
  EXPECT_EQ(changed.at("full_name"), json::value("Anna"));
  EXPECT_EQ(changed.at("default_sender_account_id"), json::value("mb-none"));

  HttpResult gone = call("DELETE", "/api/users/" + id);
  EXPECT_EQ(gone.status, 204u);
  EXPECT_TRUE(gone.body.empty());
  EXPECT_EQ(call("GET", "/api/users/" + id).status, 404u);
}

TEST_F(UsersRoutesTest, RefusalsInTheirOrder) {
  seed_user("u-taken", "taken@firm.it");
  seed_user("u-renamer", "renamer@firm.it");
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
    std::optional<std::string> detail;  // none: the validator's report
  };
  // The refused update to the taken address also carries a new name, so the later read can show
  // that neither field was written. In the last row, without its final slash, the path is read as
  // a user whose id is "sender-accounts", hence the user's 404.
  const Case cases[] = {
      {"create_without_email", "POST", "/api/users", R"({"full_name": "X"})", 422, std::nullopt},
      {"create_role_not_text", "POST", "/api/users", R"({"full_name": "X", "email": "x@firm.it", "role": 3})", 422,
       std::nullopt},
      {"create_duplicate", "POST", "/api/users", R"({"full_name": "X", "email": "taken@firm.it"})", 409,
       "Utente con email taken@firm.it già esistente"},
      {"update_wrong_type", "PUT", "/api/users/u-renamer", R"({"email": 5})", 422, std::nullopt},
      {"update_to_taken_email", "PUT", "/api/users/u-renamer", R"({"email": "taken@firm.it", "full_name": "Y"})", 409,
       "Utente con email taken@firm.it già esistente"},
      {"update_unknown", "PUT", "/api/users/nobody", "{}", 404, NOT_FOUND},
      {"get_unknown", "GET", "/api/users/nobody", "", 404, NOT_FOUND},
      {"delete_unknown", "DELETE", "/api/users/nobody", "", 404, NOT_FOUND},
      {"collection_without_slash", "GET", "/api/users/sender-accounts", "", 404, NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Rows with a text must match it exactly; the 422 rows carry an array of findings, of which
    // only the type is checked.
    if (c.detail)
      EXPECT_EQ(detail(r), json::value(*c.detail));
    else
      EXPECT_TRUE(detail(r).is_array()) << r.body;
  }
  // The refused update changed nothing; an address differing only in case is another address.
  json::object renamer = ok(call("GET", "/api/users/u-renamer"));
  EXPECT_EQ(renamer.at("email"), json::value("renamer@firm.it"));
  EXPECT_EQ(renamer.at("full_name"), json::value("Name u-renamer"));
  ok(call("POST", "/api/users", R"({"full_name": "T", "email": "Taken@firm.it"})"), 201);
}

TEST_F(UsersRoutesTest, RecordsShowTheirInstantAndMailboxReadiness) {
  seed_user("u-ready", "ready@firm.it", std::nullopt, "2025-03-04 09:15:02");
  seed_user("u-frac", "frac@firm.it", std::nullopt, "2025-03-04 09:15:02.123456");
  // One mailbox with a stored password is enough: u-ready has one without and one with, and counts
  // as authorized. The empty string given to u-frac does not count.
  seed_mailbox("mb-ready-1", "u-ready", "box1@firm.it", std::nullopt);
  seed_mailbox("mb-ready-2", "u-ready", "box2@firm.it", "gAAAA-cipher");
  seed_mailbox("mb-frac", "u-frac", "box3@firm.it", "");

  json::object ready = ok(call("GET", "/api/users/u-ready"));
  EXPECT_EQ(ready.at("created_at"), json::value("2025-03-04T09:15:02+00:00"));
  EXPECT_EQ(ready.at("mailbox_authorized"), json::value(true));
  json::object frac = ok(call("GET", "/api/users/u-frac"));
  // The fraction is kept to its six digits, while the whole second above is written without one.
  EXPECT_EQ(frac.at("created_at"), json::value("2025-03-04T09:15:02.123456+00:00"));
  EXPECT_EQ(frac.at("mailbox_authorized"), json::value(false));

  // Deleting an operator leaves his mailboxes, still naming him.
  EXPECT_EQ(call("DELETE", "/api/users/u-ready").status, 204u);
  HttpResult boxes = call("GET", "/api/users/sender-accounts/?owner_user_id=u-ready");
  ASSERT_EQ(boxes.status, 200u);
  EXPECT_EQ(json::parse(boxes.body).as_array().size(), 2u);

  // Other tests may have left records in the shared installation, so the list is searched for one
  // id and its size is not checked.
  bool listed = false;
  // Held in a named value because the loop walks a reference into it, which a temporary would not
  // outlive.
  const json::value all = json::parse(call("GET", "/api/users").body);
  for (const auto& u : all.as_array())
    listed = listed || u.at("id") == json::value("u-frac");
  EXPECT_TRUE(listed);
}

// A member reaches his own operator record only, keeps his role and deletes nobody. His
// installation starts without his local record.
TEST(UsersMemberTest, AMemberReachesOnlyHimself) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  // Seeded before the first listing, so that an empty list shows filtering and not merely an empty
  // table.
  seed_user("op-other", "other@firm.it", "acct-other");
  inst.sign_in("acct-mem", "member");

  // Before his record exists he sees nobody.
  EXPECT_TRUE(json::parse(inst.call("GET", "/api/users").body).as_array().empty());
  // The account matches the one signed in above. The link takes effect on the next request,
  // without a new sign-in.
  seed_user("op-mem", "mem@firm.it", "acct-mem");

  json::array listed = json::parse(inst.call("GET", "/api/users").body).as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("id"), json::value("op-mem"));

  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
    const char* detail;
  };
  // The rows fix which check wins. Updating another's record gives 404 even when the body asks for
  // a role, so visibility comes before the role rule. Deleting gives 403 even for an unknown id,
  // so there the role comes first.
  const Case refused[] = {
      {"read_other", "GET", "/api/users/op-other", "", 404, NOT_FOUND},
      {"update_other", "PUT", "/api/users/op-other", R"({"full_name": "Hacked"})", 404, NOT_FOUND},
      {"promote_other", "PUT", "/api/users/op-other", R"({"role": "admin"})", 404, NOT_FOUND},
      {"promote_self", "PUT", "/api/users/op-mem", R"({"role": "admin", "full_name": "Boss"})", 403, MANAGERS_ONLY},
      {"delete_self", "DELETE", "/api/users/op-mem", "", 403, MANAGERS_ONLY},
      {"delete_unknown", "DELETE", "/api/users/nobody", "", 403, MANAGERS_ONLY},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    HttpResult r = inst.call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail(r), json::value(c.detail));
  }
  // Read from the database, since the member's own session cannot see this record.
  auto other = db::read_scope([](db::Session& s) { return s.get<models::User>("op-other"); });
  EXPECT_EQ(other->full_name.get(), "Name op-other");
  EXPECT_EQ(other->role, "member");

  // Sending the role he already has is accepted; the refusal above concerned a change of role.
  json::object own = ok(inst.call("PUT", "/api/users/op-mem", R"({"full_name": "Me", "role": "member"})"));
  EXPECT_EQ(own.at("full_name"), json::value("Me"));
  EXPECT_EQ(own.at("role"), json::value("member"));
  EXPECT_EQ(ok(inst.call("GET", "/api/users/op-mem")).at("full_name"), json::value("Me"));
  // Anyone may add an operator record.
  ok(inst.call("POST", "/api/users", R"({"full_name": "New", "email": "new@firm.it"})"), 201);
}

}  // namespace
}  // namespace vokmar::testing
