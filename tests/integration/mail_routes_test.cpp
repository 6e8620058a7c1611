// The mail client's reading routes on the real executable: the mailboxes of each role with their
// capabilities, the refusals before any read (404, 422), the history folders read from the
// database, a Dovecot mailbox (run unprivileged, over TLS under a test CA) and a Gmail mailbox
// against the local fake, with the cache and `fresh`, and every kind of provider failure answered
// 502 with one warning that names no host, password or address.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tests/integration/installation.h"
#include "tests/support/dovecot.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

// 32 bytes of 'A' in URL-safe Base64: the installation's data-encryption key.
constexpr const char* KEY_TEXT = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
// The one refusal text for a mailbox that does not exist and for one of another operator, so a
// member cannot tell the two apart.
constexpr const char* NOT_FOUND = "Account non trovato";
// Every provider failure answers this same text; the kind of failure appears only in the log, as
// `error_type`.
constexpr const char* PROVIDER_ERROR = "Impossibile comunicare con il server di posta. Riprova tra qualche istante.";
// Stored only in mailboxes whose reads are meant to fail. The text is distinctive, so finding it
// in the output can only mean that the server wrote it there.
constexpr const char* CANARY_PASSWORD = "Canary-Pass-7391";
constexpr const char* CANARY_ADDRESS = "canary.box@canary-firm.it";
constexpr const char* DOVE_USER = "alice@example.org";
constexpr const char* DOVE_PASSWORD = "Dove-Secret-1";

// Encrypts with a key of 32 copies of `key_fill`. With 'A' that is the key KEY_TEXT carries, so
// the installation can open the result; with any other letter it cannot, although both are
// installed under the name "test".
std::string encrypted_with(char key_fill, const std::string& plaintext) {
  security::KeyProvider keys;
  keys.install(std::string(32, key_fill), "test", 0);
  return security::encrypt_secret(keys, plaintext);
}

// Opens a session of its own on the database the living Installation has set as the test's, so an
// Installation must exist before the first call.
void insert(const models::SenderAccount& row) {
  db::session_scope([&](db::Session& s) { s.insert(row); });
}

models::SenderAccount row(const std::string& id, const std::string& owner, const std::string& provider,
                          std::optional<std::string> imap_host) {
  models::SenderAccount r;
  r.id = id;
  r.owner_user_id = owner;
  r.mailbox_email = id + "@firm.it";
  r.display_name = "Casella " + id;
  r.provider = provider;
  r.imap_host = std::move(imap_host);
  return r;
}

// An answer that is not JSON makes the parse throw, which fails the test that asked for it.
json::value body_of(const HttpResult& r) { return json::parse(r.body); }

// Drops the terminal colour sequences (ESC, "[", digits or semicolons, "m"). Left in, they would
// stand between a blank and a key, or between a key and its "=", and the key pattern would miss
// it.
std::string strip_colours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// The keys of every `mail.api.provider_error` line of the output, in order.
std::vector<std::set<std::string>> provider_error_lines(const std::string& out) {
  // Works on the whole output each time, so the result grows over the life of an installation;
  // callers compare counts taken before and after a request.
  std::vector<std::set<std::string>> lines;
  std::istringstream in(strip_colours(out));
  std::string line;
  // A key must follow a blank or the start of the text, so an "=" inside a value does not usually
  // begin a new one. From "mail.api.provider_error account_id=x operation=y" it takes `account_id`
  // and `operation`.
  const std::regex key(R"((?:^|\s)([a-z_]+)=)");
  while (std::getline(in, line)) {
    const auto at = line.find("mail.api.provider_error");
    if (at == std::string::npos) continue;
    std::set<std::string> keys;
    // Cut at the event name: whatever the logger puts before it on the line is not counted among
    // the event's keys.
    const std::string rest = line.substr(at);
    // Group 1 is the key without the blank before it and the "=" after it. A set holds them, so
    // their order on the line does not matter.
    for (std::sregex_iterator it(rest.begin(), rest.end(), key), end; it != end; ++it) keys.insert((*it)[1]);
    lines.push_back(keys);
  }
  return lines;
}

// Compared for equality, not inclusion: a fourth key on the warning, such as a host, fails the
// test just as a missing one does.
const std::set<std::string> THREE_KEYS = {"account_id", "operation", "error_type"};

// One provider failure: 502 with the generic text and exactly one more warning of three keys,
// naming the kind of failure.
void expect_provider_error(Installation& inst, const std::string& target, const std::string& error_type) {
  // The log already holds the warnings of earlier requests, so only the increase over this count
  // belongs to the request below.
  const std::size_t before = provider_error_lines(inst.app().out()).size();
  const HttpResult r = inst.call("GET", target);
  EXPECT_EQ(r.status, 502u) << target << " " << r.body;
  // The whole body is compared, so an additional field carrying details of the failure would not
  // pass.
  EXPECT_EQ(body_of(r), (json::value{{"detail", PROVIDER_ERROR}})) << target;
  // The answer can arrive before the log line is visible in the captured output, hence the wait
  // rather than an immediate count.
  EXPECT_TRUE(inst.app().wait_for_out([&](const std::string& out) {
    return provider_error_lines(out).size() > before;
  })) << target;
  // A second warning for the same request would follow at once: watch the log a moment for it.
  wait_for_change(inst.app().dir() / "stdout.log",
                  [&] { return provider_error_lines(inst.app().out()).size() > before + 1; },
                  std::chrono::milliseconds(100));
  // Read once, so that the count and the text of the last warning come from the same state of the
  // log.
  const std::string out = inst.app().out();
  const auto lines = provider_error_lines(out);
  // Fatal on purpose: `before + 1` is at least 1, so past this point `lines.back()` and the search
  // for the event name have something to find.
  ASSERT_EQ(lines.size(), before + 1) << target;
  EXPECT_EQ(lines.back(), THREE_KEYS) << target;
  // The last occurrence is this request's warning, as the count above has just shown.
  const std::string last = strip_colours(out).substr(strip_colours(out).rfind("mail.api.provider_error"));
  // The blank after the value makes the match exact: "ValueError " is not found in a longer name
  // that begins the same way. It also means that something must follow `error_type` on the line.
  EXPECT_NE(last.find("error_type=" + error_type + " "), std::string::npos) << target << ": " << last.substr(0, 300);
}

// ---------------------------------------------------------------------------------------------
// Scope, capabilities, refusals and the history folders: the packaged build, no mail server.

// The mailboxes, a contact, a draft, sent records and replies of the suite's installations.
void seed() {
  // Only this mailbox and "mb-no-host" belong to "op-mem"; the member cases rest on that split.
  insert(row("mb-own", "op-mem", "smtp", "imap.firm.it"));
  insert(row("mb-gmail-imap", "op-other", "gmail", "imap.gmail.example"));
  // Capital letter and blanks around the provider: it must still count as Gmail, readable without
  // an IMAP host, while the answer gives the text back as stored.
  insert(row("mb-gmail-spaced", "op-other", " Gmail ", std::nullopt));
  // A host made of blanks counts as a host in the capabilities, unlike a missing one.
  insert(row("mb-blank-host", "op-other", "smtp", "   "));
  insert(row("mb-no-host", "op-mem", "smtp", std::nullopt));
  insert(row("mb-empty-host", "op-other", "smtp", ""));
  // A provider the server does not know, but with a host: listed as readable, while an actual read
  // of its folders ends in a ValueError.
  insert(row("mb-unknown", "op-other", "exchange", "imap.firm.it"));
  // The contact and the draft go in ahead of the send records that name them.
  db::session_scope([](db::Session& s) {
    s.insert(models::Prospect{.id = "p-1", .campaign_id = std::string("c"), .full_name = std::string("Mario Rossi"),
                              .email = std::string("mario@x.it"), .category = std::string("x")});
    // The percent sign in the subject is there for the search tests, which check that SQL
    // wildcards are taken literally.
    s.insert(models::Draft{.id = "d-1", .prospect_id = std::string("p-1"), .subject = std::string("Sconto 50%"),
                           .body = std::string("Ciao"), .body_html = ""});
    // Three records so that the sent folder of "mb-no-host" has something to leave out: r-2 failed
    // and r-3 belongs to another mailbox, which leaves r-1 alone.
    const std::tuple<const char*, const char*, const char*> records[] = {
        {"r-1", "mb-no-host", "sent"}, {"r-2", "mb-no-host", "failed"}, {"r-3", "mb-own", "sent"}};
    // The tracking id is "t-" and the record's id, so r-2 becomes "t-r-2"; the reply events below
    // find their record, and through it their mailbox, by that text.
    for (const auto& [id, account, status] : records)
      s.insert(models::SendRecord{.id = id, .prospect_id = std::string("p-1"), .draft_id = std::string("d-1"),
                                  .sent_at = *core::parse_stored_instant("2024-05-01 10:00:00.000000"),
                                  .sender_account_id = std::string(account), .tracking_id = std::string("t-") + id,
                                  .status = status});
    // A reply to the send marked as failed. It must be listed all the same, with the date and
    // offset of its metadata.
    s.insert(models::TrackingEvent{.id = "e-1", .prospect_id = std::string("p-1"), .tracking_id = "t-r-2",
                                   .event_type = std::string("replied"),
                                   .event_metadata = R"({"reply_subject": "Re: Sconto", "received_at": "2024-05-02T10:00:00+02:00"})"});
    // Metadata that is not JSON, on a record of the same mailbox, so that one replies page meets a
    // readable event and an unreadable one.
    s.insert(models::TrackingEvent{.id = "e-2", .prospect_id = std::string("p-1"), .tracking_id = "t-r-1",
                                   .event_type = std::string("replied"), .event_metadata = "{rotto"});
    models::User u;
    u.id = "op-mem";
    u.full_name = "Mem";
    u.email = "mem@firm.it";
    // Ties the signed-in account "acct-mem" to the operator "op-mem". "acct-new" has no such row,
    // which is what makes it the member not yet synchronised.
    u.zarn_account_id = "acct-mem";
    s.insert(u);
  });
}

// A packaged installation with the rows above and the account signed in with the role. The
// session's identity is kept for an hour, so each role gets an installation of its own; only one
// lives at a time (each installs its database as the test's).
std::unique_ptr<Installation> started(const std::string& account, const std::optional<std::string>& role) {
  // The Installation comes first because the rows are then inserted in its database. Its readiness
  // is an EXPECT because a fatal gtest assertion cannot be used in a function that returns a
  // value.
  auto inst = std::make_unique<Installation>();
  EXPECT_TRUE(inst->ready()) << inst->app().out();
  seed();
  inst->sign_in(account, role);
  return inst;
}

// SQLite's rowid follows the order of insertion here, as no mailbox is deleted. The route is
// expected to list in that order when nothing is filtered out.
std::vector<std::string> database_order() {
  return db::read_scope([](db::Session& s) { return s.column<std::string>("SELECT id FROM sender_account ORDER BY rowid"); });
}

// Signs in once per role and compares the list, its order and each mailbox's capabilities with the
// rows of `seed`.
TEST(MailRoutesTest, MailboxesOfEachRoleWithTheirCapabilities) {
  struct Expect {
    const char* provider;
    bool can_read, can_actions;
  };
  // The pairs follow one pattern: a mailbox can be read if it is Gmail or has a host, and allows
  // actions if it has a host and is not Gmail. So "mb-gmail-imap" is readable without actions in
  // spite of its host, and "mb-no-host" has neither.
  const std::map<std::string, Expect> capabilities = {
      {"mb-own", {"smtp", true, true}},           {"mb-gmail-imap", {"gmail", true, false}},
      {"mb-gmail-spaced", {" Gmail ", true, false}}, {"mb-blank-host", {"smtp", true, true}},
      {"mb-no-host", {"smtp", false, false}},     {"mb-empty-host", {"smtp", false, false}},
      {"mb-unknown", {"exchange", true, true}}};
  struct Case {
    const char* name;
    const char* account;
    std::optional<std::string> role;
    std::optional<std::vector<std::string>> ids;  // none: every mailbox in the database's order
  };
  // An account without a role sees as much as the owner and the admin. A member with no operator
  // row gets 200 and an empty list, not an error.
  const Case cases[] = {
      {"owner", "acct-owner", "owner", std::nullopt},
      {"admin", "acct-admin", "admin", std::nullopt},
      {"no role", "acct-norole", std::nullopt, std::nullopt},
      {"member", "acct-mem", "member", std::vector<std::string>{"mb-own", "mb-no-host"}},
      {"member not yet synchronised", "acct-new", "member", std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each installation is gone before the next one starts and sets
    // its own database.
    auto inst = started(c.account, c.role);
    const HttpResult r = inst->call("GET", "/api/mail/accounts");
    ASSERT_EQ(r.status, 200u) << r.body;
    std::vector<std::string> ids;
    // Kept in a variable because `as_array` returns a reference into it; looping over a temporary
    // would read freed memory.
    const json::value answer = body_of(r);
    for (const json::value& v : answer.as_array()) {
      const json::object& a = v.as_object();
      ASSERT_EQ(a.size(), 6u);
      const std::string id(a.at("id").as_string());
      ids.push_back(id);
      // `at` throws for an id that is not in the table, so an unexpected mailbox fails the test.
      const Expect& e = capabilities.at(id);
      EXPECT_EQ(a.at("email"), json::value(id + "@firm.it"));
      EXPECT_EQ(a.at("display_name"), json::value("Casella " + id));
      EXPECT_EQ(a.at("provider"), json::value(e.provider)) << id;
      EXPECT_EQ(a.at("can_read"), json::value(e.can_read)) << id;
      EXPECT_EQ(a.at("can_actions"), json::value(e.can_actions)) << id;
      // A Boost.JSON object keeps its keys in the order they were parsed, so this fixes the order
      // of the fields in the answer as well as their names.
      EXPECT_EQ(std::vector<std::string>({"id", "email", "display_name", "provider", "can_read", "can_actions"}),
                [&] {
                  std::vector<std::string> keys;
                  for (const auto& kv : a) keys.emplace_back(kv.key());
                  return keys;
                }());
    }
    // The member's two ids are in the order of insertion too, "mb-own" before "mb-no-host".
    EXPECT_EQ(ids, c.ids ? *c.ids : database_order());
  }
}

// Each refusal is checked by status, and the 404s by their exact body too; a request accepted at
// the limits shows that the 422s come from the values and not from the route.
TEST(MailRoutesTest, RefusalsBeforeAnyRead) {
  struct Case {
    const char* name;
    std::string target;
    unsigned status;
  };
  struct Caller {
    const char* account;
    std::optional<std::string> role;
    std::vector<Case> cases;
  };
  // A history folder, read from the database: the accepted cases can answer 200 with no mail
  // server running.
  const std::string sent = "/messages?folder=vokmar:sent";
  // The limits are tried on both sides: 200 passes, 0 and 201 do not. An unknown mailbox with
  // `limit=0` answers 422, so parameters are checked before the mailbox is looked up. A member
  // gets 404 for a mailbox that exists but is another operator's.
  const Caller callers[] = {
      {"acct-owner",
       "owner",
       {{"unknown mailbox, folders", "/api/mail/nope/folders", 404},
        {"unknown mailbox, messages", "/api/mail/nope" + sent, 404},
        {"missing folder", "/api/mail/mb-own/messages", 422},
        {"limit 0", "/api/mail/mb-own" + sent + "&limit=0", 422},
        {"limit 201", "/api/mail/mb-own" + sent + "&limit=201", 422},
        {"limit not a number", "/api/mail/mb-own" + sent + "&limit=tanti", 422},
        {"offset -1", "/api/mail/mb-own" + sent + "&offset=-1", 422},
        {"fresh not a boolean", "/api/mail/mb-own" + sent + "&fresh=forse", 422},
        {"fresh not a boolean, folders", "/api/mail/mb-own/folders?fresh=forse", 422},
        {"validation before the mailbox", "/api/mail/nope" + sent + "&limit=0", 422},
        {"limit 200 accepted", "/api/mail/mb-own" + sent + "&limit=200&offset=0", 200}}},
      {"acct-mem",
       "member",
       {{"another operator's mailbox", "/api/mail/mb-unknown" + sent, 404},
        {"another operator's folders", "/api/mail/mb-gmail-imap/folders", 404},
        {"unknown for a member", "/api/mail/nope" + sent, 404},
        {"own mailbox of a member", "/api/mail/mb-own" + sent, 200}}},
      {"acct-new",
       "member",
       {{"not synchronised, a mailbox", "/api/mail/mb-own" + sent, 404},
        {"not synchronised, folders", "/api/mail/mb-no-host/folders", 404}}},
  };
  // Lives outside both loops, so a 404 is compared across roles as well as within one.
  std::optional<std::string> body_404;
  for (const Caller& caller : callers) {
    auto inst = started(caller.account, caller.role);
    for (const Case& c : caller.cases) {
      SCOPED_TRACE(c.name);
      const HttpResult r = inst->call("GET", c.target);
      EXPECT_EQ(r.status, c.status) << r.body;
      if (c.status == 404) {
        EXPECT_EQ(body_of(r), (json::value{{"detail", NOT_FOUND}}));
        if (body_404) {
          // Byte for byte against the previous 404: an unknown mailbox and a forbidden one must
          // give the same answer.
          EXPECT_EQ(r.body, *body_404);
        }
        body_404 = r.body;
      }
    }
    // None of these requests, refused or accepted, may have ended as a provider failure.
    EXPECT_TRUE(provider_error_lines(inst->app().out()).empty());
  }
}

TEST(MailRoutesTest, HistoryFoldersServeEveryMailbox) {
  auto inst = started("acct-owner", "owner");
  auto get = [&](const std::string& target) { return inst->call("GET", target); };
  // A mailbox without IMAP: its own folders fail, its history folders answer.
  const HttpResult sent = get("/api/mail/mb-no-host/messages?folder=vokmar:sent&fresh=1");
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const json::object page = body_of(sent).as_object();
  EXPECT_EQ(page.size(), 2u);
  // Only r-1 counts: the failed r-2 and the r-3 of the other mailbox are left out of the total as
  // well as of the items.
  EXPECT_EQ(page.at("total"), json::value(1));
  ASSERT_EQ(page.at("items").as_array().size(), 1u);
  const json::object& item = page.at("items").as_array()[0].as_object();
  EXPECT_EQ(item.size(), 14u);
  EXPECT_EQ(item.at("uid"), json::value("r-1"));
  // The stored instant has no offset and is answered as UTC.
  EXPECT_EQ(item.at("date"), json::value("2024-05-01T10:00:00+00:00"));
  EXPECT_EQ(item.at("prospect_name"), json::value("Mario Rossi"));
  // With or without `fresh`, a history folder gives the same bytes.
  EXPECT_EQ(get("/api/mail/mb-no-host/messages?folder=vokmar:sent").body, sent.body);
  // The query decodes to " 50% ". The subject "Sconto 50%" has no blank after the percent sign, so
  // it is found only if the query is trimmed first.
  EXPECT_EQ(body_of(get("/api/mail/mb-no-host/messages?folder=vokmar:sent&q=%2050%25%20")).at("total"), json::value(1));
  // As a LIKE pattern "50_" would match "50%", the underscore standing for one character. A total
  // of 0 shows that it is searched for literally.
  EXPECT_EQ(body_of(get("/api/mail/mb-no-host/messages?folder=vokmar:sent&q=50_")).at("total"), json::value(0));

  // The reply to the failed send is listed; the undecodable one is skipped and not counted.
  const json::object replies = body_of(get("/api/mail/mb-no-host/messages?folder=vokmar:replies&fresh=true")).as_object();
  EXPECT_EQ(replies.at("total"), json::value(1));
  ASSERT_EQ(replies.at("items").as_array().size(), 1u);
  // The date keeps the +02:00 of the reply's metadata; it is not converted to UTC.
  EXPECT_EQ(replies.at("items").as_array()[0].at("date"), json::value("2024-05-02T10:00:00+02:00"));
  // Skipping an unreadable event is not a provider failure; it leaves a log line of its own,
  // awaited next.
  EXPECT_EQ(provider_error_lines(inst->app().out()).size(), 0u);
  EXPECT_TRUE(inst->app().wait_for_out([](const std::string& out) {
    return out.find("mail.vokmar_folders.metadata_unreadable") != std::string::npos;
  }));

  // A folder id that only looks like a history folder goes to the provider.
  expect_provider_error(*inst, "/api/mail/mb-no-host/messages?folder=Vokmar:sent", "ValueError");
  // The folder id is not trimmed either. The mailbox has no IMAP host, so the ValueError shows
  // that the request left the history path.
  expect_provider_error(*inst, "/api/mail/mb-no-host/messages?folder=vokmar:sent%20", "ValueError");
}

// Three mailboxes that fail without any connection: no host, an empty one, and an unknown provider
// that does have a host.
TEST(MailRoutesTest, FailuresWithoutAServerAnswer502) {
  auto inst = started("acct-owner", "owner");
  expect_provider_error(*inst, "/api/mail/mb-no-host/folders", "ValueError");
  expect_provider_error(*inst, "/api/mail/mb-empty-host/messages?folder=INBOX", "ValueError");
  // The type is ValueError and not the ImapNetworkError of an unreachable server: this mailbox is
  // refused for its provider, whatever its host.
  expect_provider_error(*inst, "/api/mail/mb-unknown/folders", "ValueError");
  // Read after all three warnings are in the log. No mailbox id here contains "exchange", so
  // finding the word would mean that the provider's value had been logged.
  const std::string out = inst->app().out();
  EXPECT_EQ(out.find("mb-no-host@firm.it"), std::string::npos);
  EXPECT_EQ(out.find("exchange"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// A Dovecot mailbox and a Gmail mailbox: the developer build, which trusts the test CA.

class Peers {
 public:
  // The certificate authority works inside the directory and Dovecot uses its certificate, so the
  // three must be built in this order. Dovecot starts with a single user.
  Peers() : dir_("mail-routes"), ca_(dir_.path() / "ca"), dovecot_(ca_.good(), {{DOVE_USER, DOVE_PASSWORD}}) {
    // Exactly one message, which is why the inbox total and the page total are both 1 below.
    dovecot_.save(DOVE_USER,
                  "From: Anna Verdi <anna@cliente.it>\r\nTo: alice@example.org\r\nSubject: Preventivo\r\n"
                  "Date: Wed, 05 Mar 2025 10:20:30 +0200\r\n\r\ncorpo\r\n");
    gmail_.accept_token("");
    gmail_.token_answer("ya29.fresh");
    // A system label and a user label: the first must be answered with the role "inbox", the
    // second with an empty role.
    gmail_.set_labels(R"([{"id":"INBOX","type":"system"},{"id":"Label_1","name":"Clienti","type":"user"}])");
    gmail_.set_label("INBOX", R"({"id":"INBOX","messagesTotal":1,"messagesUnread":1})");
    gmail_.set_label("Label_1", R"({"id":"Label_1","messagesTotal":0,"messagesUnread":0})");
    // The sender's address is in lower case here and in mixed case in the address book, so the
    // match has to ignore case.
    gmail_.add_message("INBOX", "m1",
                       R"({"id":"m1","labelIds":["INBOX","UNREAD"],"snippet":"Ciao","payload":{"mimeType":"text/plain",)"
                       R"("headers":[{"name":"From","value":"Mario Rossi <mario@x.it>"},{"name":"Subject","value":"Offerta"}],)"
                       R"("body":{"data":"Y2lhbw"}}})");
  }
  std::uint16_t imap_port() const { return dovecot_.port(); }
  std::filesystem::path ca_file() const { return ca_.root(); }
  FakeGmail& gmail() { return gmail_; }
  // Hands the expected count down to Dovecot and returns the count found. Callers compare the two,
  // so a login too many shows as well as a missing one.
  std::size_t logins(std::size_t expected) const { return dovecot_.logins(DOVE_USER, expected); }
  std::map<std::string, std::optional<std::string>> env(bool with_key) {
    std::map<std::string, std::optional<std::string>> e{
        {"VOKMAR_TEST_CA_FILE", ca_file().string()},
        {"VOKMAR_TEST_GMAIL_API_URL", gmail_.server().base_url()},
        {"VOKMAR_TEST_GMAIL_TOKEN_URL", gmail_.server().base_url() + FakeGmail::TOKEN_PATH},
        {"GMAIL_CLIENT_ID", "client-1.apps"},
        {"GMAIL_CLIENT_SECRET", "client-secret-1"}};
    // Without the key the variable is left out of the environment altogether, which is how the
    // locked keystore test starts its server.
    if (with_key) e["ENCRYPTION_KEY"] = KEY_TEXT;
    return e;
  }

 private:
  // Declaration order is construction order: directory, authority, Dovecot. Destruction runs
  // backwards, so the directory outlives those that use it.
  TempDir dir_;
  TestCa ca_;
  Dovecot dovecot_;
  FakeGmail gmail_;
};

// An IMAP mailbox that logs in as DOVE_USER whatever its id. The key is recorded as "test" even
// for another `key_fill`, so the mismatch shows only when the password is decrypted.
models::SenderAccount imap_row(const std::string& id, const std::string& host, std::uint16_t port,
                               const std::string& password, char key_fill = 'A') {
  models::SenderAccount r = row(id, "op-1", "smtp", host);
  r.imap_port = port;
  r.smtp_username = DOVE_USER;
  r.smtp_password_encrypted = encrypted_with(key_fill, password);
  r.smtp_password_key_id = "test";
  return r;
}

TEST(MailRoutesPeersTest, DovecotAndGmailThroughTheServer) {
  // Built before the Installation, whose environment needs the peers' addresses, and destroyed
  // after it, so the server never outlives them.
  Peers peers;
  Installation inst(peers.env(true), "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");
  insert(imap_row("mb-dove", "127.0.0.1", peers.imap_port(), DOVE_PASSWORD));
  models::SenderAccount gmail = row("mb-gmail", "op-1", "gmail", std::nullopt);
  gmail.gmail_refresh_token_encrypted = encrypted_with('A', "1//refresh");
  gmail.gmail_refresh_token_key_id = "test";
  insert(gmail);

  // Folders: five keys each, never the history folders; a second read comes from the cache.
  const HttpResult folders = inst.call("GET", "/api/mail/mb-dove/folders");
  ASSERT_EQ(folders.status, 200u) << folders.body;
  // `list` refers into this value, which must therefore stay alive for the checks below.
  const json::value folders_answer = body_of(folders);
  const json::array& list = folders_answer.as_array();
  ASSERT_FALSE(list.empty());
  for (const json::value& f : list) {
    EXPECT_EQ(f.as_object().size(), 5u);
    EXPECT_FALSE(std::string(f.at("id").as_string()).starts_with("vokmar:"));
  }
  EXPECT_EQ(list[0].at("id"), json::value("INBOX"));
  EXPECT_EQ(list[0].at("total"), json::value(1));
  EXPECT_EQ(inst.call("GET", "/api/mail/mb-dove/folders").body, folders.body);
  // Logins to Dovecot tell a cached answer from a real read. The tally in this test is 1 for the
  // folders, 2 for the first page, 3 for the fresh page, 4 for the folders dropped with it and 5
  // for the fresh folders.
  EXPECT_EQ(peers.logins(1), 1u);

  const HttpResult inbox = inst.call("GET", "/api/mail/mb-dove/messages?folder=INBOX");
  ASSERT_EQ(inbox.status, 200u) << inbox.body;
  const json::object page = body_of(inbox).as_object();
  EXPECT_EQ(page.size(), 2u);
  EXPECT_EQ(page.at("total"), json::value(1));
  EXPECT_EQ(page.at("items").as_array()[0].at("subject"), json::value("Preventivo"));
  EXPECT_EQ(page.at("items").as_array()[0].as_object().size(), 14u);
  EXPECT_EQ(inst.call("GET", "/api/mail/mb-dove/messages?folder=INBOX").body, inbox.body);
  // The folder list did not serve the page, and the repeated page did not log in again.
  EXPECT_EQ(peers.logins(2), 2u);

  // `fresh` on a history folder leaves the cache alone; on a mailbox folder it asks the server.
  EXPECT_EQ(inst.call("GET", "/api/mail/mb-dove/messages?folder=vokmar:sent&fresh=1").status, 200u);
  EXPECT_EQ(inst.call("GET", "/api/mail/mb-dove/messages?folder=INBOX").body, inbox.body);
  EXPECT_EQ(peers.logins(2), 2u);
  // The mailbox has not changed, so the body is the same; only the login count shows that the
  // server was asked.
  EXPECT_EQ(inst.call("GET", "/api/mail/mb-dove/messages?folder=INBOX&fresh=1").body, inbox.body);
  EXPECT_EQ(peers.logins(3), 3u);
  EXPECT_EQ(inst.call("GET", "/api/mail/mb-dove/folders").body, folders.body);  // dropped with the pages
  EXPECT_EQ(peers.logins(4), 4u);
  // "on" is accepted as a true value, like the "1" and "true" used elsewhere.
  EXPECT_EQ(inst.call("GET", "/api/mail/mb-dove/folders?fresh=on").body, folders.body);
  EXPECT_EQ(peers.logins(5), 5u);

  // The Gmail mailbox: its labels and a page, the sender matched to the address book.
  db::session_scope([](db::Session& s) {
    s.insert(models::Prospect{.id = "p-mario", .campaign_id = std::string("c"), .full_name = std::string("Mario Rossi"),
                              .email = std::string("Mario@X.it"), .category = std::string("x")});
  });
  const HttpResult labels = inst.call("GET", "/api/mail/mb-gmail/folders");
  ASSERT_EQ(labels.status, 200u) << labels.body;
  EXPECT_EQ(body_of(labels).at(0).at("role"), json::value("inbox"));
  EXPECT_EQ(body_of(labels).at(1).at("role"), json::value(""));
  const HttpResult gpage = inst.call("GET", "/api/mail/mb-gmail/messages?folder=INBOX");
  ASSERT_EQ(gpage.status, 200u) << gpage.body;
  const json::value gbody = body_of(gpage);
  const json::object& first = gbody.at("items").at(0).as_object();
  EXPECT_EQ(first.at("uid"), json::value("m1"));
  EXPECT_EQ(first.at("prospect_id"), json::value("p-mario"));

  // Provider failures: IMAP down, a wrong password, a key that cannot open the password, a Gmail 500.
  const std::uint16_t closed = free_port();
  insert(imap_row("mb-down", "127.0.0.3", closed, CANARY_PASSWORD));
  insert(imap_row("mb-wrong", "127.0.0.1", peers.imap_port(), CANARY_PASSWORD));
  // Encrypted with a key the installation does not have: the failure must be DecryptionError,
  // before the password could be tried on the server.
  insert(imap_row("mb-otherkey", "127.0.0.1", peers.imap_port(), CANARY_PASSWORD, 'D'));
  models::SenderAccount canary = imap_row("mb-canary", "127.0.0.3", closed, CANARY_PASSWORD);
  // Replaces the address derived from the id, so that the final search can look for a domain that
  // occurs nowhere else.
  canary.mailbox_email = CANARY_ADDRESS;
  insert(canary);
  expect_provider_error(inst, "/api/mail/mb-down/folders", "ImapNetworkError");
  expect_provider_error(inst, "/api/mail/mb-canary/messages?folder=INBOX", "ImapNetworkError");
  // The server is reached and refuses the login, hence a protocol error and not a network one.
  expect_provider_error(inst, "/api/mail/mb-wrong/folders", "ImapProtocolError");
  expect_provider_error(inst, "/api/mail/mb-otherkey/messages?folder=INBOX", "DecryptionError");
  // From here on the fake answers 500 for the labels. They were read earlier in this test, so the
  // next request needs `fresh=1` to get past the cache.
  peers.gmail().on("/gmail/v1/users/me/labels", FakeHttpServer::json(500, R"({"error":{"code":500}})"));
  expect_provider_error(inst, "/api/mail/mb-gmail/folders?fresh=1", "HttpError");  // the Gmail client's own
  // Both streams are searched: a secret printed on the error stream would be a leak too.
  const std::string out = inst.app().out() + inst.app().err();
  // The domain is also searched for on its own, to catch an address logged with its local part cut
  // off. DOVE_PASSWORD covers the logins that succeeded.
  for (const char* secret : {CANARY_PASSWORD, CANARY_ADDRESS, "canary-firm", "127.0.0.3", DOVE_PASSWORD})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// A locked keystore (no key installed) is a provider failure too.
TEST(MailRoutesPeersTest, LockedKeystoreAnswers502) {
  Peers peers;
  Installation inst(peers.env(false), "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");
  // Encrypted with the right key and aimed at a server that is up, so the missing key is the only
  // thing that can stop the read.
  insert(imap_row("mb-locked", "127.0.0.1", peers.imap_port(), CANARY_PASSWORD));
  expect_provider_error(inst, "/api/mail/mb-locked/folders", "LockedKeystoreError");
  // History folders come from the database and need no password, so they still answer while the
  // keystore is locked.
  const HttpResult history = inst.call("GET", "/api/mail/mb-locked/messages?folder=vokmar:replies");
  EXPECT_EQ(history.status, 200u);
  EXPECT_EQ(inst.app().out().find(CANARY_PASSWORD), std::string::npos);
}

}  // namespace
}  // namespace vokmar::testing
