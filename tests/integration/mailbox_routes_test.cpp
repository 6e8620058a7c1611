// The mailbox routes of /api/users on the real executable: checks in their order, what each
// password value does per route, the drop of a stored password when its server changes, the
// locked keystore, what a member may reach, and a planted password that no answer and no line
// of the server's output ever shows.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/integration/installation.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// 32 bytes of 'A' in URL-safe Base64: the installation's data-encryption key.
constexpr const char* KEY_TEXT = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
// Views show these four bullet characters in place of a stored password. A client that sends them
// back has no new password to give, so each route has its own rule for a value that contains them.
constexpr const char* MASK = "\u2022\u2022\u2022\u2022";
// A member gets this answer for another owner's mailbox too, so a 404 does not tell him whether
// the id exists.
constexpr const char* NOT_FOUND = "SenderAccount non trovato";
// Sent with 400 by the route that sets a password. Create and update accept the same two values
// and give them a meaning instead.
constexpr const char* PASSWORD_MISSING = "Password mancante o mascherata";
constexpr const char* MANAGERS_ONLY = "Questa azione richiede un ruolo amministratore (owner o admin).";
// Sent with 423 when a request carries a real password and the server holds no key to encrypt it.
constexpr const char* LOCKED = "Keystore bloccato: effettua il login per sbloccare le credenziali delle mailbox.";
// The update route's text names no address, unlike the one for a duplicate on create, so the two
// cannot share a constant.
constexpr const char* DUPLICATE_ON_UPDATE =
    "Esiste già una mailbox con questo indirizzo email. Ogni indirizzo può essere registrato una sola volta.";

// Environment for an installation whose keystore can be opened at once. stored_password() rebuilds
// the same key bytes by hand, so the key text and that helper must change together.
std::map<std::string, std::optional<std::string>> keyed() { return {{"ENCRYPTION_KEY", KEY_TEXT}}; }

// Refusals by a handler carry a string here, the validator's report an array. A body that is not
// JSON or has no detail throws, which fails the test.
json::value detail(const HttpResult& r) { return json::parse(r.body).at("detail"); }

// Checks the status without stopping, since a fatal assertion cannot be used in a function that
// returns a value. With a wrong status the body is still parsed, and the caller may then fail on a
// missing key.
json::object ok(const HttpResult& r, unsigned status = 200) {
  EXPECT_EQ(r.status, status) << r.body;
  return json::parse(r.body).as_object();
}

std::string id_of(const json::object& o) { return json::value_to<std::string>(o.at("id")); }

// A complete mailbox with SMTP and IMAP settings, so that later updates have known values to keep
// or to change: SMTP port 587, IMAP port 993, display name Mario.
std::string create_body(const std::string& address, const std::optional<std::string>& password = std::nullopt,
                        const std::string& owner = "op-1") {
  json::object b{{"owner_user_id", owner},      {"mailbox_email", address}, {"display_name", "Mario"},
                 {"smtp_host", "smtp.firm.it"}, {"smtp_port", 587},         {"smtp_username", "mario"},
                 {"imap_host", "imap.firm.it"}, {"imap_port", 993}};
  // No value leaves the key out of the body, while an empty string is sent as such. The tests need
  // both forms.
  if (password) b["smtp_password"] = *password;
  return json::serialize(b);
}

// Reads the row from the database and not through the API, so a test sees what was really written
// even where the view shows a mask. The id must belong to an existing row.
models::SenderAccount stored(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::SenderAccount>(id); }).value();
}

// The stored password as the keystore opens it; none when no password is stored.
std::optional<std::string> stored_password(const std::string& id) {
  models::SenderAccount row = stored(id);
  // The ciphertext and its key id form a pair: clearing a password must clear both, and storing
  // one must set both. Every test that reads a password back through here checks that too.
  if (!row.smtp_password_encrypted) {
    EXPECT_FALSE(row.smtp_password_key_id);
    return std::nullopt;
  }
  EXPECT_TRUE(row.smtp_password_key_id);
  // A separate provider in the test process, loaded with the same 32 bytes as keyed(). It works
  // only for rows written by an installation started with that key.
  security::KeyProvider keys;
  keys.install(std::string(32, 'A'), "test", 0);
  return security::decrypt_secret(keys, *row.smtp_password_encrypted);
}

// Counts the rows of all owners, which makes it a measure for the unfiltered list and proof that a
// refused create left no row.
std::int64_t mailbox_count() {
  return db::read_scope([](db::Session& s) { return s.count<models::SenderAccount>(); });
}

// All tests of this suite share one installation, signed in as owner. Mailboxes pile up from test
// to test, so each test needs addresses of its own, and no test may assume an empty table.
class MailboxRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation(keyed());
    // A fatal failure leaves this function before the sign-in, and the server's output in the
    // message tells why it did not start.
    ASSERT_TRUE(inst_->ready()) << inst_->app().out();
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  static HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return inst_->call(method, target, body);
  }
  // Insists on 201 and returns the new id for use in paths. The address must be new to the whole
  // suite, or the server answers 409.
  static std::string create(const std::string& address, const std::optional<std::string>& password = std::nullopt) {
    return id_of(ok(call("POST", "/api/users/sender-accounts/", create_body(address, password)), 201));
  }
  // Owned by the suite: created in SetUpTestSuite, deleted and set to null in TearDownTestSuite.
  static Installation* inst_;
};
Installation* MailboxRoutesTest::inst_ = nullptr;

TEST_F(MailboxRoutesTest, ChecksInTheirOrder) {
  // Both mailboxes must exist before the table is built: one supplies the address that clashes,
  // the id of the other goes into the update targets.
  const std::string taken = create("taken@firm.it");
  const std::string other = create("other@firm.it");
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
    // When a text is given it must match exactly. Without one, only the shape of the report is
    // checked, not its wording.
    std::optional<std::string> detail;  // none: the validator's report
  };
  // Several cases break two rules at once, and the status shows which check comes first. A bad
  // provider with a taken address gives 400, not 409; an unknown id with a bad provider gives 404,
  // not 400; an empty or masked password for an unknown id gives 400, not 404.
  const Case cases[] = {
      {"create_missing_name", "POST", "/api/users/sender-accounts/", R"({"owner_user_id": "u", "mailbox_email": "x"})",
       422, std::nullopt},
      {"create_port_text", "POST", "/api/users/sender-accounts/",
       R"({"owner_user_id": "u", "mailbox_email": "x", "display_name": "d", "smtp_port": "587"})", 422, std::nullopt},
      {"create_port_beyond_range", "POST", "/api/users/sender-accounts/",
       R"({"owner_user_id": "u", "mailbox_email": "p1@firm.it", "display_name": "d", "smtp_port": 99999})", 422,
       std::nullopt},
      {"create_port_zero", "POST", "/api/users/sender-accounts/",
       R"({"owner_user_id": "u", "mailbox_email": "p2@firm.it", "display_name": "d", "smtp_port": 0})", 422,
       std::nullopt},
      {"create_port_negative", "POST", "/api/users/sender-accounts/",
       R"({"owner_user_id": "u", "mailbox_email": "p3@firm.it", "display_name": "d", "smtp_port": -25})", 422,
       std::nullopt},
      {"update_port_beyond_range", "PUT", "/api/users/sender-accounts/" + other, R"({"smtp_port": 65536})", 422,
       std::nullopt},
      {"create_bad_provider_before_duplicate", "POST", "/api/users/sender-accounts/",
       R"({"owner_user_id": "u", "mailbox_email": "taken@firm.it", "display_name": "d", "provider": "Gmail"})", 400,
       "Provider non valido: 'Gmail'. Valori ammessi: ['smtp', 'gmail']"},
      {"create_blank_provider", "POST", "/api/users/sender-accounts/",
       R"({"owner_user_id": "u", "mailbox_email": "y", "display_name": "d", "provider": " smtp"})", 400,
       "Provider non valido: ' smtp'. Valori ammessi: ['smtp', 'gmail']"},
      {"create_duplicate", "POST", "/api/users/sender-accounts/", create_body("taken@firm.it", "pw"), 409,
       "Esiste già una mailbox registrata con 'taken@firm.it'. Ogni indirizzo può essere registrato una sola volta."},
      {"read_unknown", "GET", "/api/users/sender-accounts/nope", "", 404, NOT_FOUND},
      {"update_unknown_before_provider", "PUT", "/api/users/sender-accounts/nope", R"({"provider": "x"})", 404,
       NOT_FOUND},
      {"update_bad_provider", "PUT", "/api/users/sender-accounts/" + other,
       R"({"provider": "SMTP", "mailbox_email": "taken@firm.it"})", 400,
       "Provider non valido: 'SMTP'. Valori ammessi: ['smtp', 'gmail']"},
      {"update_to_taken_address", "PUT", "/api/users/sender-accounts/" + other,
       R"({"mailbox_email": "taken@firm.it", "display_name": "Changed"})", 409, DUPLICATE_ON_UPDATE},
      {"update_wrong_type", "PUT", "/api/users/sender-accounts/" + other, R"({"smtp_use_tls": "yes"})", 422,
       std::nullopt},
      {"password_missing", "POST", "/api/users/sender-accounts/" + other + "/smtp-password", "{}", 422, std::nullopt},
      {"password_empty_before_lookup", "POST", "/api/users/sender-accounts/nope/smtp-password",
       R"({"smtp_password": ""})", 400, PASSWORD_MISSING},
      {"password_masked_before_lookup", "POST", "/api/users/sender-accounts/nope/smtp-password",
       std::string(R"({"smtp_password": "x)") + MASK + "\"}", 400, PASSWORD_MISSING},
      {"password_unknown", "POST", "/api/users/sender-accounts/nope/smtp-password", R"({"smtp_password": "real"})",
       404, NOT_FOUND},
      {"delete_unknown", "DELETE", "/api/users/sender-accounts/nope", "", 404, NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure below, as all cases share the same assertions.
    SCOPED_TRACE(c.name);
    HttpResult r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.detail)
      EXPECT_EQ(detail(r), json::value(*c.detail));
    else
      EXPECT_TRUE(detail(r).is_array()) << r.body;
  }
  // Refused updates stored nothing; the own address and one differing in case are fine.
  EXPECT_EQ(stored(other).display_name.get(), "Mario");
  // Two refused updates carried the taken address, and one of them a new display name as well.
  // Finding both old values shows that a refused update is dropped as a whole and not applied
  // field by field.
  EXPECT_EQ(stored(other).mailbox_email.get(), "other@firm.it");
  EXPECT_EQ(stored(other).smtp_port, 587);
  // The search for duplicates has to leave out the mailbox being updated, or a client that sends
  // its full record back would get 409.
  ok(call("PUT", "/api/users/sender-accounts/" + other, R"({"mailbox_email": "other@firm.it"})"));
  // The highest port is accepted, while 65536 in the table above is refused, which fixes the upper
  // bound exactly.
  EXPECT_EQ(ok(call("PUT", "/api/users/sender-accounts/" + other, R"({"smtp_port": 65535})")).at("smtp_port"), 65535);
  // Differs from the first address only in its capital letter, so addresses are compared by case.
  // This has to run while the first mailbox still exists, or it would prove nothing.
  ok(call("POST", "/api/users/sender-accounts/", create_body("Taken@firm.it")), 201);
  EXPECT_EQ(call("DELETE", "/api/users/sender-accounts/" + taken).status, 204u);
  // The row is really gone: a second delete finds nothing and says so, unlike the removal of an
  // operator, which may be repeated.
  EXPECT_EQ(call("DELETE", "/api/users/sender-accounts/" + taken).status, 404u);
}

TEST_F(MailboxRoutesTest, EachPasswordValuePerRoute) {
  // The first value is what the request sends, the second what the keystore must read back, with
  // none meaning that no password is stored.
  struct CreateCase {
    const char* name;
    std::optional<std::string> password;
    std::optional<std::string> stored;
  };
  // A new mailbox has no earlier password that the mask could stand for, so a value containing it
  // is dropped, like an empty one, and the create still succeeds with 201.
  const CreateCase creates[] = {{"absent", std::nullopt, std::nullopt},
                                {"empty", "", std::nullopt},
                                {"masked", std::string("old") + MASK, std::nullopt},
                                {"real", "pw-real", "pw-real"}};
  // Runs on through both tables to keep the addresses unique: the four creates use 1 to 4, the
  // nine updates 5 to 13.
  int n = 0;
  for (const CreateCase& c : creates) {
    SCOPED_TRACE(c.name);
    json::object view =
        ok(call("POST", "/api/users/sender-accounts/", create_body("create" + std::to_string(++n) + "@firm.it", c.password)),
           201);
    EXPECT_EQ(stored_password(id_of(view)), c.stored);
    // The view shows the mask exactly when a password is stored and null otherwise, so a client
    // can tell the two apart without seeing the value.
    EXPECT_EQ(view.at("smtp_password"), c.stored ? json::value(MASK) : json::value(nullptr));
  }

  struct UpdateCase {
    const char* name;
    std::string body;
    std::optional<std::string> stored;
  };
  // Null and the mask leave the password alone, an empty string clears it, and other text replaces
  // it. A changed host, port or username drops the old one unless the same request brings a new
  // one. Values count, not the presence of a key: sending host and port 587 again keeps the
  // password. The mask sent with a new username does not save it.
  const UpdateCase updates[] = {
      {"null", R"({"smtp_password": null, "display_name": "N"})", "old-pw"},
      {"masked", std::string(R"({"smtp_password": ")") + MASK + "\"}", "old-pw"},
      {"empty", R"({"smtp_password": ""})", std::nullopt},
      {"real", R"({"smtp_password": "new-pw"})", "new-pw"},
      {"same_host_and_port", R"({"smtp_host": "smtp.firm.it", "smtp_port": 587, "provider": "smtp"})", "old-pw"},
      {"new_host", R"({"smtp_host": "smtp.elsewhere.example"})", std::nullopt},
      {"new_imap_port", R"({"imap_port": 143})", std::nullopt},
      {"new_username_masked", std::string(R"({"smtp_username": "x", "smtp_password": ")") + MASK + "\"}",
       std::nullopt},
      {"new_host_new_password", R"({"smtp_host": "smtp.elsewhere.example", "smtp_password": "fresh"})", "fresh"},
  };
  for (const UpdateCase& c : updates) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own mailbox holding the old password, so no case depends on what
    // the one before it left behind.
    const std::string id = create("update" + std::to_string(++n) + "@firm.it", "old-pw");
    json::object view = ok(call("PUT", "/api/users/sender-accounts/" + id, c.body));
    EXPECT_EQ(stored_password(id), c.stored);
    EXPECT_EQ(view.at("smtp_password"), c.stored ? json::value(MASK) : json::value(nullptr));
  }

  // Starts without a password, so the value read back at the end can only come from the dedicated
  // route.
  const std::string id = create("setpw@firm.it");
  json::object view = ok(call("POST", "/api/users/sender-accounts/" + id + "/smtp-password", R"({"smtp_password": "set-pw"})"));
  EXPECT_EQ(view.at("smtp_password"), json::value(MASK));
  EXPECT_EQ(stored_password(id), "set-pw");
}

// The provider counts as part of the server a password belongs to, so switching it drops the
// password even though host and port stay as they were.
TEST_F(MailboxRoutesTest, AProviderChangeKeepsTheSettingsButNotThePassword) {
  const std::string id = create("switch@firm.it", "pw");
  json::object view = ok(call("PUT", "/api/users/sender-accounts/" + id, R"({"provider": "gmail"})"));
  EXPECT_EQ(view.at("provider"), json::value("gmail"));
  EXPECT_EQ(view.at("smtp_host"), json::value("smtp.firm.it"));
  EXPECT_EQ(view.at("smtp_port"), json::value(587));
  // The switch alone grants nothing: the mailbox stays unauthorized under its new provider.
  EXPECT_EQ(view.at("oauth_authorized"), json::value(false));
  EXPECT_EQ(view.at("smtp_password"), json::value(nullptr));
  // The null in the view is not enough. The row itself must have lost the ciphertext, and
  // stored_password() also checks that the key id went with it.
  EXPECT_EQ(stored_password(id), std::nullopt);
}

TEST_F(MailboxRoutesTest, ListsFilterByOwnerForManagers) {
  // No other test uses this owner, so exactly two mailboxes match whatever order the tests run in.
  ok(call("POST", "/api/users/sender-accounts/", create_body("own-a@firm.it", std::nullopt, "lister")), 201);
  ok(call("POST", "/api/users/sender-accounts/", create_body("own-b@firm.it", std::nullopt, "lister")), 201);
  EXPECT_EQ(json::parse(call("GET", "/api/users/sender-accounts/?owner_user_id=lister").body).as_array().size(), 2u);
  // An owner without mailboxes gives an empty list, not an error.
  EXPECT_TRUE(json::parse(call("GET", "/api/users/sender-accounts/?owner_user_id=nobody").body).as_array().empty());
  // An empty filter value means no filter. The expected size is read from the database because the
  // number of mailboxes depends on which tests ran before.
  EXPECT_EQ(json::parse(call("GET", "/api/users/sender-accounts/?owner_user_id=").body).as_array().size(),
            static_cast<std::size_t>(mailbox_count()));
}

// Every route fed a planted password: no answer body and no line the server wrote holds it,
// and the database holds only its ciphertext.
TEST_F(MailboxRoutesTest, APlantedPasswordNeverComesBack) {
  // Each request adds its own suffix, from 1 to 8, so a leak points to the request that caused it,
  // while one search for the common beginning finds them all.
  const std::string canary = "Canary-7f3a9c-Secret";
  std::vector<HttpResult> answers;
  // Records a copy of each answer and hands the answer on, so a call can be wrapped without losing
  // its result.
  auto keep = [&](HttpResult r) {
    answers.push_back(r);
    return r;
  };
  json::object created =
      ok(keep(call("POST", "/api/users/sender-accounts/", create_body("canary@firm.it", canary + "-1"))), 201);
  const std::string id = id_of(created);
  const std::string path = "/api/users/sender-accounts/" + id;
  // Replaces the first password through the update route; the next request replaces it again
  // through the route made for passwords.
  keep(call("PUT", path, json::serialize(json::object{{"smtp_password", canary + "-2"}, {"display_name", "C"}})));
  keep(call("POST", path + "/smtp-password", json::serialize(json::object{{"smtp_password", canary + "-3"}})));
  keep(call("GET", path));
  keep(call("GET", "/api/users/sender-accounts/"));
  // The list of users is searched as well, since it too is read after the password was stored.
  keep(call("GET", "/api/users"));
  // Refused requests carrying it: a duplicate, a bad provider, a missing field, a bad type.
  keep(call("POST", "/api/users/sender-accounts/", create_body("canary@firm.it", canary + "-4")));
  keep(call("POST", "/api/users/sender-accounts/",
            json::serialize(json::object{{"owner_user_id", "o"}, {"mailbox_email", "c2@firm.it"},
                                         {"display_name", "d"}, {"provider", "x"}, {"smtp_password", canary + "-5"}})));
  // Leaves out required fields beside the password. A validator's report can easily quote the
  // input it refused, so this answer matters as much as the successful ones.
  keep(call("POST", "/api/users/sender-accounts/",
            json::serialize(json::object{{"owner_user_id", "o"}, {"smtp_password", canary + "-6"}})));
  // The text in the port field fails the whole update, password included.
  keep(call("PUT", path, json::serialize(json::object{{"smtp_port", "x"}, {"smtp_password", canary + "-7"}})));
  keep(call("POST", "/api/users/sender-accounts/nope/smtp-password",
            json::serialize(json::object{{"smtp_password", canary + "-8"}})));

  // The third value is the last one accepted. Requests 4 to 8 were refused and must not have
  // replaced it.
  EXPECT_EQ(stored_password(id), canary + "-3");
  for (const HttpResult& r : answers) EXPECT_EQ(r.body.find("Canary"), std::string::npos) << r.body;
  const std::string output = inst_->app().out() + inst_->app().err();
  // Shows that the captured output does hold lines about these requests. Without this, the
  // searches below would also pass on empty output.
  EXPECT_NE(output.find("sender_account.smtp_password_changed"), std::string::npos) << output;
  EXPECT_EQ(output.find("Canary"), std::string::npos) << output;
  // The log must not carry the ciphertext either, nor the mailbox address checked next.
  EXPECT_EQ(output.find(*stored(id).smtp_password_encrypted), std::string::npos);
  EXPECT_EQ(output.find("canary@firm.it"), std::string::npos);
  // Looks at the stored columns themselves: neither the ciphertext nor the key id may contain the
  // plain text.
  const std::string row_text = stored(id).smtp_password_encrypted.value() + stored(id).smtp_password_key_id.value();
  EXPECT_EQ(row_text.find("Canary"), std::string::npos);
}

// Without a key nothing that needs a password is stored, and nothing of the refused request.
TEST(MailboxLockedKeystoreTest, RequestsNeedingThePasswordAnswer423) {
  // Started without the environment of keyed(), so the keystore stays locked. The sign-in as owner
  // rules out the role as a reason for refusal.
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");

  HttpResult locked = inst.call("POST", "/api/users/sender-accounts/", create_body("locked@firm.it", "pw"));
  EXPECT_EQ(locked.status, 423u) << locked.body;
  EXPECT_EQ(detail(locked), json::value(LOCKED));
  // This installation belongs to the test alone, so zero means that the whole create was refused
  // and not just its password.
  EXPECT_EQ(mailbox_count(), 0);

  // Provider first, then the keystore.
  HttpResult provider = inst.call(
      "POST", "/api/users/sender-accounts/",
      R"({"owner_user_id": "u", "mailbox_email": "p@firm.it", "display_name": "d", "provider": "x", "smtp_password": "pw"})");
  // The request also carries a password, so 400 in place of 423 shows that the provider is checked
  // first.
  EXPECT_EQ(provider.status, 400u);

  // An empty password needs no encryption, so a mailbox can be created while the keystore is
  // locked. The steps below need this one as their target.
  const std::string id = id_of(ok(inst.call("POST", "/api/users/sender-accounts/", create_body("open@firm.it", "")), 201));
  // Name and host alone would need no key. They travel with a password here to show that the
  // refusal holds for every field of the request.
  HttpResult update = inst.call("PUT", "/api/users/sender-accounts/" + id,
                                R"({"display_name": "Changed", "smtp_host": "other", "smtp_password": "pw"})");
  EXPECT_EQ(update.status, 423u);
  EXPECT_EQ(detail(update), json::value(LOCKED));
  EXPECT_EQ(stored(id).display_name.get(), "Mario");
  EXPECT_EQ(stored(id).smtp_host, std::optional<std::string>("smtp.firm.it"));

  HttpResult set = inst.call("POST", "/api/users/sender-accounts/" + id + "/smtp-password", R"({"smtp_password": "pw"})");
  EXPECT_EQ(set.status, 423u);
  EXPECT_EQ(detail(set), json::value(LOCKED));
  // An unknown id gives 404 even while locked, so the lookup precedes the keystore. With the order
  // seen in the table of the first test, the route checks the value, then the mailbox, then the
  // key.
  EXPECT_EQ(inst.call("POST", "/api/users/sender-accounts/nope/smtp-password", R"({"smtp_password": "pw"})").status,
            404u);
  EXPECT_FALSE(stored(id).smtp_password_encrypted);
}

// A member reaches only his own mailboxes, creates only his own, and deletes none.
TEST(MailboxMemberTest, AMemberReachesOnlyHisOwnMailboxes) {
  // The key is needed for the last part, where the member stores passwords of his own.
  Installation inst(keyed());
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  // Written straight into the database, so the mailbox of another owner exists before the member
  // signs in. Its ciphertext is a marker that is compared as text and never decrypted here.
  db::session_scope([](db::Session& s) {
    models::SenderAccount theirs;
    theirs.id = "mb-theirs";
    theirs.owner_user_id = "op-other";
    theirs.mailbox_email = "theirs@firm.it";
    theirs.display_name = "Theirs";
    theirs.smtp_password_encrypted = "gAAAA-original";
    theirs.smtp_password_key_id = "k";
    s.insert(theirs);
  });
  // Comes before the user row is inserted on purpose, to test an account that the local database
  // does not know yet.
  inst.sign_in("acct-mem", "member");
  // No local record yet: no mailbox at all.
  EXPECT_TRUE(json::parse(inst.call("GET", "/api/users/sender-accounts/").body).as_array().empty());
  // Ties the signed-in account to a local user through the account id. From here on the member
  // counts as owner of the mailboxes stored under this user's id.
  db::session_scope([](db::Session& s) {
    models::User u;
    u.id = "op-mem";
    u.full_name = "Mem";
    u.email = "mem@firm.it";
    u.zarn_account_id = "acct-mem";
    s.insert(u);
  });

  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
    const char* detail;
  };
  // Reading, updating and setting a password treat the other owner's mailbox as unknown. Delete is
  // refused by role before any lookup, so a real and an unknown id both give 403. The empty
  // password still gives 400, as the value is checked before the mailbox.
  const Case refused[] = {
      {"read", "GET", "/api/users/sender-accounts/mb-theirs", "", 404, NOT_FOUND},
      {"update", "PUT", "/api/users/sender-accounts/mb-theirs", R"({"smtp_host": "evil.example"})", 404, NOT_FOUND},
      {"password", "POST", "/api/users/sender-accounts/mb-theirs/smtp-password", R"({"smtp_password": "x"})", 404,
       NOT_FOUND},
      {"password_empty", "POST", "/api/users/sender-accounts/mb-theirs/smtp-password", R"({"smtp_password": ""})", 400,
       PASSWORD_MISSING},
      {"delete", "DELETE", "/api/users/sender-accounts/mb-theirs", "", 403, MANAGERS_ONLY},
      {"delete_unknown", "DELETE", "/api/users/sender-accounts/nope", "", 403, MANAGERS_ONLY},
      {"create_for_other", "POST", "/api/users/sender-accounts/", create_body("x@firm.it", "pw", "op-other"), 403,
       MANAGERS_ONLY},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    HttpResult r = inst.call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(detail(r), json::value(c.detail));
  }
  models::SenderAccount theirs = stored("mb-theirs");
  // The refused update carried a host, and this mailbox never had one, so an empty host shows that
  // nothing was written.
  EXPECT_EQ(theirs.smtp_host, std::nullopt);
  EXPECT_EQ(theirs.smtp_password_encrypted, std::optional<std::string>("gAAAA-original"));
  // Only the mailbox inserted above exists: the create on behalf of another owner left no row.
  EXPECT_EQ(mailbox_count(), 1);

  const std::string mine =
      id_of(ok(inst.call("POST", "/api/users/sender-accounts/", create_body("mine@firm.it", "pw", "op-mem")), 201));
  // Asks for another owner's mailboxes and gets his own. For a member the filter cannot widen the
  // list.
  json::array listed =
      json::parse(inst.call("GET", "/api/users/sender-accounts/?owner_user_id=op-other").body).as_array();
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("id"), json::value(mine));
  ok(inst.call("PUT", "/api/users/sender-accounts/" + mine, R"({"display_name": "Mine"})"));
  ok(inst.call("POST", "/api/users/sender-accounts/" + mine + "/smtp-password", R"({"smtp_password": "pw2"})"));
  EXPECT_EQ(ok(inst.call("GET", "/api/users/sender-accounts/" + mine)).at("display_name"), json::value("Mine"));
  // By now his mailbox holds a password, and the view of his user record reports it as authorized.
  EXPECT_EQ(ok(inst.call("GET", "/api/users/op-mem")).at("mailbox_authorized"), json::value(true));
}

}  // namespace
}  // namespace vokmar::testing
