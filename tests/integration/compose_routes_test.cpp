// The composer route of the real executable: the checks answer in their order with their texts
// (a member kept to his own mailboxes), a request that passes them all reaches the mailbox's
// transport, which finds the mailbox without its settings (502, nothing sent or stored), and two
// identical requests at once never both get past the check for a send in progress.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>
#include <string>

#include "tests/integration/installation.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;

constexpr const char* NOT_FOUND = "Mailbox non trovata";
// What the transports answer for the seeded mailboxes, which have no settings or authorisation.
constexpr const char* SMTP_FIELDS_MISSING =
    "Campi SMTP mancanti: smtp_host, smtp_port, smtp_username, smtp_password_encrypted";
constexpr const char* GMAIL_NOT_AUTHORISED =
    "Gmail non autorizzato. Autorizza la mailbox in Impostazioni prima di inviare.";

void seed_rows() {
  db::session_scope([](db::Session& s) {
    for (auto [id, account] : {std::pair{"op-mem", "acct-mem"}, std::pair{"op-other", "acct-other"}}) {
      models::User u;
      u.id = id;
      u.full_name = id;
      u.email = std::string(account) + "@example.com";
      u.zarn_account_id = account;
      u.signature_text = "Firma";
      s.insert(u);
    }
    s.insert(models::SenderAccount{.id = "mb-mem", .owner_user_id = "op-mem", .mailbox_email = "mem@vokmar.test",
                                   .provider = "smtp", .display_name = "Mem"});
    s.insert(models::SenderAccount{.id = "mb-other", .owner_user_id = "op-other",
                                   .mailbox_email = "other@vokmar.test", .provider = "gmail",
                                   .display_name = "Other"});
  });
}

json::object request(const std::string& mailbox) {
  return json::object{{"sender_account_id", mailbox},
                      {"to_email", "Lucia@Cliente.it"},
                      {"subject", "Incontro"},
                      {"body_plain", "Buongiorno"},
                      {"user_id", "op-mem"}};
}

// Rows of the tables a send must never touch.
std::int64_t stored_rows() {
  return db::read_scope([](db::Session& s) {
    return s.count<models::Draft>() + s.count<models::SendRecord>() + s.count<models::AuditLog>();
  });
}

struct Case {
  const char* name;
  std::string body;
  unsigned status;
  std::string detail;  // empty: the validator's list
};

void expect_answers(Installation& inst, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = inst.call("POST", "/api/compose/send", c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    const json::value detail = json::parse(r.body).at("detail");
    if (c.detail.empty())
      EXPECT_TRUE(detail.is_array()) << r.body;
    else
      EXPECT_EQ(detail, json::value(c.detail));
  }
}

std::string with(json::object body, const std::string& key, json::value value) {
  body[key] = std::move(value);
  return json::serialize(body);
}

TEST(ComposeRoutesTest, AMemberGetsTheChecksInOrderAndNoMailIsPretendedSent) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_rows();
  inst.sign_in("acct-mem", "member");
  const std::int64_t before = stored_rows();
  json::object no_to = request("mb-mem");
  no_to.erase("to_email");
  expect_answers(inst, {
      {"missing_field", json::serialize(no_to), 422, ""},
      {"wrong_type", with(request("mb-mem"), "append_signature", "yes"), 422, ""},
      {"bad_lang", with(request("nope"), "lang", "it\"><script>"), 422,
       "Lingua non valida: indica un codice di lingua come «it» o «en-GB», oppure lascia il campo vuoto."},
      {"missing_mailbox", with(request("nope"), "to_email", "x"), 404, NOT_FOUND},
      {"another_operators_mailbox", with(request("mb-other"), "to_email", "x"), 404, NOT_FOUND},
      {"recipient", with(request("mb-mem"), "to_email", " mario.rossi "), 400,
       "Indirizzo destinatario non valido:  mario.rossi "},
      {"subject", with(request("mb-mem"), "subject", "  "), 400, "L'oggetto non può essere vuoto"},
      {"subject_on_two_lines", with(request("mb-mem"), "subject", "Incontro\r\nBcc: x@evil.example"), 400,
       "L'oggetto non può contenere a capo."},
      {"another_operators_signature", with(request("mb-mem"), "user_id", "op-other"), 404, "Operatore non trovato"},
      {"bodies",
       [] {
         json::object b = request("mb-mem");
         b["body_html"] = " ";
         b["body_plain"] = "\n\u2003";
         return json::serialize(b);
       }(),
       400,
       "Il corpo della mail non può essere vuoto"},
      {"all_checks_passed", with(request("mb-mem"), "lang", " en-GB "), 502, SMTP_FIELDS_MISSING},
  });
  EXPECT_EQ(stored_rows(), before);
}

TEST(ComposeRoutesTest, AnOwnerMaySendFromAnyMailbox) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_rows();
  inst.sign_in("acct-owner", "owner");
  expect_answers(inst,
                 {{"another_operators_mailbox", json::serialize(request("mb-other")), 502, GMAIL_NOT_AUTHORISED}});
}

// Both requests end without a send; whichever comes second while the first is still between
// its checks and its end is refused as a repeat.
TEST(ComposeRoutesTest, TwoIdenticalRequestsAtOnce) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  seed_rows();
  inst.sign_in("acct-owner", "owner");
  const std::string body = json::serialize(request("mb-mem"));
  auto send = [&] { return inst.call("POST", "/api/compose/send", body); };
  auto a = std::async(std::launch::async, send);
  auto b = std::async(std::launch::async, send);
  const HttpResult results[] = {a.get(), b.get()};
  int failed = 0;
  for (const HttpResult& r : results) {
    const json::value detail = json::parse(r.body).at("detail");
    if (r.status == 502u) {
      EXPECT_EQ(detail, json::value(SMTP_FIELDS_MISSING));
      ++failed;
    } else {
      EXPECT_EQ(r.status, 409u) << r.body;
      EXPECT_EQ(detail, json::value("Invio già in corso"));
    }
  }
  EXPECT_GE(failed, 1);
  // Nothing stays in progress: a later repeat goes through the checks again.
  EXPECT_EQ(send().status, 502u);
}

}  // namespace
}  // namespace vokmar::testing
