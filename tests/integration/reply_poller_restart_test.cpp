// The reply poller of the real executable across restarts: answers that reached the mailbox while
// the application was closed (a Dovecot INBOX, a Gmail mailbox on the local fake) are all recorded
// at its next start, each with its participation status; delivery reports in the forms of the
// common mail servers, without any reference, find their send; a pile larger than one page is
// read whole and nothing is recorded twice; the file of where each mailbox's check ended is
// either the old or the new one after a kill -9, and a damaged one is read as none.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/integration/installation.h"
#include "tests/support/dovecot.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/process_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"
#include "vokmar/tracking/reply_marks.h"
#include "vokmar/tracking/reply_seed_for_tests.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
using namespace tracking::reply_seed;
using std::chrono::hours;

constexpr const char* KEY_TEXT = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
constexpr const char* DOVE_USER = "giulia.bianchi@studiobianchi.it";
constexpr const char* DOVE_PASSWORD = "Dove-Secret-83";
constexpr const char* RETURNED_ID = "a1b2c3d4e5f6@studiobianchi.it";
constexpr int kPile = 150;

std::string encrypted(const std::string& plaintext) {
  security::KeyProvider keys;
  keys.install(std::string(32, 'A'), "test", 0);
  return security::encrypt_secret(keys, plaintext);
}

std::filesystem::path messages_dir() { return support_dir().parent_path() / "data" / "replies" / "messages"; }

// One answer of the fixtures, rewritten to answer its own send: the returned message's id and the
// recipient's address become the prospect's; a report loses any In-Reply-To.
struct Fixture {
  std::string name;    // the file without ".eml"
  std::string type;    // the event it records
  std::string status;  // the participation afterwards
  std::string text;
};

std::vector<Fixture> fixtures() {
  const json::value expected = json::parse(read_text(messages_dir() / "expected.json"));
  std::vector<Fixture> out;
  for (const json::value& m : expected.at("messages").as_array()) {
    const std::string file(m.at("file").as_string());
    const std::string cls(m.at("class").as_string());
    Fixture f;
    f.name = file.substr(0, file.size() - 4);
    f.type = cls == "opted_out" ? "opt_out" : cls;
    f.status = cls == "bounced" || cls == "opted_out" ? cls : "sent";
    std::string text = read_text(messages_dir() / file);
    text = std::regex_replace(text, std::regex(RETURNED_ID), "s-" + f.name + "@vokmar");
    text = std::regex_replace(text, std::regex("marco\\.verdi@cliente-esempio\\.it", std::regex::icase),
                              f.name + "@cliente-esempio.it");
    if (cls == "bounced") text = std::regex_replace(text, std::regex("(^|\\n)In-Reply-To:[^\\n]*\\n"), "$1");
    f.text = std::move(text);
    out.push_back(std::move(f));
  }
  return out;
}

std::string footer() {
  return std::string(json::parse(read_text(messages_dir() / "expected.json")).at("footer").as_string());
}

// A prospect of the campaign with its sent message, six days back, from `account`.
void add_sent(db::Session& s, const std::string& name, const std::string& account) {
  add_prospect(s, "p-" + name, name + "@cliente-esempio.it", "c1");
  add_draft(s, "d-" + name, "p-" + name, "c1");
  const std::string sent_at = core::format_stored_instant(core::now_utc() - hours(24 * 6));
  add_send(s, {.prospect = "p-" + name, .draft = "d-" + name, .message_id = "<s-" + name + "@vokmar>",
               .sent_at = sent_at, .account = account});
}

std::string plain_reply(int i) {
  return "From: Bulk " + std::to_string(i) + " <bulk-" + std::to_string(i) + "@cliente-esempio.it>\r\n"
         "To: " + std::string(DOVE_USER) + "\r\nSubject: Re: Proposta di collaborazione\r\n"
         "Message-ID: <bulk-answer-" + std::to_string(i) + "@cliente-esempio.it>\r\n"
         "In-Reply-To: <s-bulk-" + std::to_string(i) + "@vokmar>\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nGrazie, ne parliamo la settimana prossima.\r\n";
}

std::string b64url(std::string_view bytes) {
  std::string s = core::crypto::base64::encode_urlsafe(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

json::object text_part(const std::string& mime, const std::string& text) {
  return {{"mimeType", mime}, {"filename", ""}, {"body", {{"data", b64url(text)}}}};
}

// A Gmail message resource (the same answer for every format) with these headers and payload.
std::string gmail_message(const std::string& id, std::int64_t internal_ms,
                          const std::vector<std::pair<std::string, std::string>>& headers, json::object payload) {
  json::array list;
  for (const auto& [name, value] : headers) list.push_back(json::object{{"name", name}, {"value", value}});
  payload["headers"] = std::move(list);
  return json::serialize(json::object{{"id", id}, {"threadId", "t-" + id}, {"labelIds", json::array{"INBOX"}},
                                      {"internalDate", std::to_string(internal_ms)}, {"snippet", ""},
                                      {"payload", std::move(payload)}});
}

std::int64_t epoch_ms(core::Instant t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The events stored per (tracking id, event type).
std::map<std::pair<std::string, std::string>, std::int64_t> event_counts() {
  return db::read_scope([](db::Session& s) {
    std::map<std::pair<std::string, std::string>, std::int64_t> out;
    for (const auto& [t, type, n] : s.rows<std::string, std::string, std::int64_t>(
             "SELECT tracking_id, event_type, count(*) FROM tracking_event GROUP BY tracking_id, event_type"))
      out[{t, type}] = n;
    return out;
  });
}

// The event types stored for the prospect, and its participation.
std::pair<std::set<std::string>, std::string> outcome(const std::string& name) {
  return db::read_scope([&](db::Session& s) {
    std::set<std::string> types;
    for (const auto& [type] : s.rows<std::string>("SELECT event_type FROM tracking_event WHERE prospect_id = ?",
                                                  "p-" + name))
      types.insert(type);
    const auto status =
        s.scalar<std::string>("SELECT status FROM campaign_prospect WHERE prospect_id = ?", "p-" + name);
    return std::make_pair(types, status.value_or(""));
  });
}

class ReplyPollerRestartTest : public ::testing::Test {
 protected:
  ReplyPollerRestartTest()
      : dir_("reply-restart"), ca_(dir_.path() / "ca"), dovecot_(ca_.good(), {{DOVE_USER, DOVE_PASSWORD}}) {}

  std::map<std::string, std::optional<std::string>> env() {
    return {{"VOKMAR_TEST_CA_FILE", ca_.root().string()},
            {"VOKMAR_TEST_GMAIL_API_URL", gmail_.server().base_url()},
            {"VOKMAR_TEST_GMAIL_TOKEN_URL", gmail_.server().base_url() + FakeGmail::TOKEN_PATH},
            {"GMAIL_CLIENT_ID", "client-1.apps"},
            {"GMAIL_CLIENT_SECRET", "client-secret-1"},
            {"ENCRYPTION_KEY", KEY_TEXT},
            {"XDG_DATA_HOME", (dir_.path() / "xdg").string()}};
  }
  std::unique_ptr<Installation> start() {
    auto inst = std::make_unique<Installation>(env(), "vokmar-packaged-dev");
    EXPECT_TRUE(inst->ready()) << inst->app().out();
    return inst;
  }
  std::filesystem::path marks_file() const { return dir_.path() / "xdg" / "vokmar" / tracking::REPLY_MARKS_FILE; }
  // Waits until the marks file satisfies `ready` (it is replaced whole, so each read is whole).
  bool wait_marks(const std::function<bool(const tracking::ReplyMarks&)>& ready) {
    return wait_for_change(marks_file().parent_path(), [&] { return ready(tracking::read_reply_marks(marks_file())); },
                           std::chrono::seconds(120));
  }
  void add_gmail_account() {
    models::SenderAccount r;
    r.id = "mb-gmail";
    r.owner_user_id = "op-1";
    r.mailbox_email = "giulia@gmail.example";
    r.display_name = "Giulia";
    r.provider = "gmail";
    r.gmail_refresh_token_encrypted = encrypted("1//refresh");
    r.gmail_refresh_token_key_id = "test";
    db::session_scope([&](db::Session& s) { s.insert(r); });
  }
  void add_imap_account() {
    models::SenderAccount r;
    r.id = "mb-dove";
    r.owner_user_id = "op-1";
    r.mailbox_email = DOVE_USER;
    r.display_name = "Giulia";
    r.provider = "smtp";
    r.imap_host = "127.0.0.1";
    r.imap_port = dovecot_.port();
    r.smtp_username = DOVE_USER;
    r.smtp_password_encrypted = encrypted(DOVE_PASSWORD);
    r.smtp_password_key_id = "test";
    db::session_scope([&](db::Session& s) { s.insert(r); });
  }

  TempDir dir_;
  TestCa ca_;
  Dovecot dovecot_;
  FakeGmail gmail_;
};

TEST_F(ReplyPollerRestartTest, AnswersThatCameWhileClosedAreAllRecordedOnceAtTheNextStart) {
  const std::vector<Fixture> answers = fixtures();
  {
    auto first = start();
    db::session_scope([&](db::Session& s) {
      add_campaign(s, "c1", footer());
      for (const Fixture& f : answers) add_sent(s, f.name, "mb-dove");
      for (int i = 0; i < kPile; ++i) add_sent(s, "bulk-" + std::to_string(i), "mb-dove");
    });
    add_imap_account();
    ASSERT_TRUE(first->app().stop());
  }

  // Closed: the answers arrive, dated two and five days back.
  std::vector<std::string> texts;
  std::vector<std::chrono::seconds> ages;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    texts.push_back(answers[i].text);
    ages.push_back(std::chrono::duration_cast<std::chrono::seconds>(hours(24 * (i % 2 ? 5 : 2))));
  }
  dovecot_.seed_maildir(DOVE_USER, texts, ages);
  {
    auto second = start();
    ASSERT_TRUE(wait_marks([](const tracking::ReplyMarks& m) { return m.count("mb-dove") > 0; }))
        << second->app().out();
    for (const Fixture& f : answers) {
      const auto [types, status] = outcome(f.name);
      EXPECT_EQ(types, std::set<std::string>{f.type}) << f.name;
      EXPECT_EQ(status, f.status) << f.name;
    }
    const tracking::ReplyMarks marks = tracking::read_reply_marks(marks_file());
    EXPECT_EQ(marks.at("mb-dove").last_uid, static_cast<std::int64_t>(answers.size()));
    const std::string out = second->app().out();
    EXPECT_EQ(out.find(DOVE_USER), std::string::npos);
    EXPECT_EQ(out.find("cliente-esempio.it"), std::string::npos);
    ASSERT_TRUE(second->app().stop(SIGKILL));
  }

  // A pile larger than a page arrives; the application is killed in the middle of reading it,
  // then started again: the file is always whole, and every answer is recorded once.
  std::vector<std::string> pile;
  for (int i = 0; i < kPile; ++i) pile.push_back(plain_reply(i));
  dovecot_.seed_maildir(DOVE_USER, pile,
                        std::vector<std::chrono::seconds>(kPile, std::chrono::duration_cast<std::chrono::seconds>(hours(20))));
  const std::int64_t total = static_cast<std::int64_t>(answers.size()) + kPile;
  std::size_t recorded = 0;
  std::map<std::pair<std::string, std::string>, std::int64_t> counts;
  {
    auto third = start();
    EXPECT_TRUE(third->app().wait_for_out(
        [](const std::string& out) { return out.find("reply_poller.event_created") != std::string::npos; }));
    ASSERT_TRUE(third->app().stop(SIGKILL));
    recorded += occurrences(third->app().out(), "reply_poller.event_created");
    const tracking::ReplyMarks marks = tracking::read_reply_marks(marks_file());
    ASSERT_EQ(marks.count("mb-dove"), 1u);  // the old mark or the new, never a torn file
    const std::int64_t last = marks.at("mb-dove").last_uid;
    EXPECT_TRUE(last == static_cast<std::int64_t>(answers.size()) || last == total) << last;
  }
  {
    auto fourth = start();
    ASSERT_TRUE(wait_marks([&](const tracking::ReplyMarks& m) { return m.count("mb-dove") && m.at("mb-dove").last_uid == total; }))
        << fourth->app().out();
    recorded += occurrences(fourth->app().out(), "reply_poller.event_created");
    // An event's line follows its commit, so the kill may take one line with it, never add one.
    EXPECT_LE(recorded, static_cast<std::size_t>(kPile));
    EXPECT_GE(recorded + 1, static_cast<std::size_t>(kPile));
    for (int i = 0; i < kPile; ++i)
      EXPECT_EQ(outcome("bulk-" + std::to_string(i)).first, std::set<std::string>{"replied"}) << i;
    counts = event_counts();
    EXPECT_EQ(counts.size(), answers.size() + kPile);
    for (const auto& [key, n] : counts) EXPECT_EQ(n, 1) << key.first << " " << key.second;
    ASSERT_TRUE(fourth->app().stop());
  }

  // A damaged file is read as none: the check starts again from the oldest send, records nothing
  // new, and leaves a whole file.
  std::ofstream(marks_file(), std::ios::binary | std::ios::trunc) << R"({"mailboxes": {"mb-dove": {"uid_vali)";
  {
    auto fifth = start();
    ASSERT_TRUE(wait_marks([&](const tracking::ReplyMarks& m) { return m.count("mb-dove") && m.at("mb-dove").last_uid == total; }))
        << fifth->app().out();
    const std::string out = fifth->app().out();
    EXPECT_NE(out.find("reply_poller.marks_unreadable"), std::string::npos);
    EXPECT_EQ(out.find("reply_poller.event_created"), std::string::npos);
    EXPECT_EQ(event_counts(), counts);
  }
}

// The same through the Gmail API: every page of the listing is read, a report from a mail system
// whose From carries a comment finds its send by the returned message, and the mark is the
// mailbox's history id; the next start reads what the history added since, every page.
TEST_F(ReplyPollerRestartTest, GmailAnswersThatCameWhileClosedAreAllRecordedOnce) {
  gmail_.accept_token("");
  gmail_.token_answer("ya29.fresh");
  const std::vector<std::string> names = {"g-reply", "g-ooo", "g-bounce", "g-optout"};
  {
    auto first = start();
    db::session_scope([&](db::Session& s) {
      add_campaign(s, "c1", footer());
      for (const std::string& name : names) add_sent(s, name, "mb-gmail");
      for (int i = 0; i < kPile; ++i) add_sent(s, "bulk-" + std::to_string(i), "mb-gmail");
    });
    add_gmail_account();
    ASSERT_TRUE(first->app().stop());
  }

  const core::Instant now = core::now_utc();
  const std::int64_t two_days = epoch_ms(now - hours(48)), five_days = epoch_ms(now - hours(120));
  gmail_.inbox_add("m-reply", five_days,
                     gmail_message("m-reply", five_days,
                                   {{"From", "Anna <g-reply@cliente-esempio.it>"}, {"Subject", "Re: Proposta"},
                                    {"In-Reply-To", "<s-g-reply@vokmar>"}, {"Message-ID", "<a1@cliente-esempio.it>"}},
                                   text_part("text/plain", "Ci sentiamo giovedì.")));
  gmail_.inbox_add("m-ooo", two_days,
                     gmail_message("m-ooo", two_days,
                                   {{"From", "g-ooo@cliente-esempio.it"}, {"Subject", "Abwesenheitsnotiz"},
                                    {"In-Reply-To", "<s-g-ooo@vokmar>"}, {"Auto-Submitted", "auto-replied"}},
                                   text_part("text/plain", "Ich bin bis Montag nicht im Büro.")));
  json::object report{{"mimeType", "multipart/report"},
                      {"parts", json::array{text_part("text/plain", "Delivery to the following recipient failed."),
                                            text_part("message/delivery-status",
                                                      "Reporting-MTA: dns; mx.example\n\nFinal-Recipient: rfc822; "
                                                      "someone-else@cliente-esempio.it\nAction: failed\nStatus: 5.1.1\n"),
                                            text_part("text/rfc822-headers", "Message-ID: <s-g-bounce@vokmar>\n")}}};
  gmail_.inbox_add("m-bounce", five_days,
                     gmail_message("m-bounce", five_days,
                                   {{"From", "MAILER-DAEMON@mx.example (Mail Delivery System)"},
                                    {"Subject", "Undelivered Mail Returned to Sender"},
                                    {"Content-Type", "multipart/report; report-type=delivery-status; boundary=b"}},
                                   std::move(report)));
  gmail_.inbox_add("m-optout", two_days,
                     gmail_message("m-optout", two_days,
                                   {{"From", "Bruno <g-optout@cliente-esempio.it>"}, {"Subject", "Re: Proposta"},
                                    {"In-Reply-To", "<s-g-optout@vokmar>"}},
                                   text_part("text/plain", "Vi prego di non contattarmi più, non siamo interessati.")));
  {
    auto second = start();
    ASSERT_TRUE(wait_marks([](const tracking::ReplyMarks& m) { return m.count("mb-gmail") > 0; }))
        << second->app().out();
    const std::map<std::string, std::pair<std::string, std::string>> want = {
        {"g-reply", {"replied", "sent"}},
        {"g-ooo", {"auto_replied", "sent"}},
        {"g-bounce", {"bounced", "bounced"}},
        {"g-optout", {"opt_out", "opted_out"}}};
    for (const auto& [name, expected] : want) {
      const auto [types, status] = outcome(name);
      EXPECT_EQ(types, std::set<std::string>{expected.first}) << name;
      EXPECT_EQ(status, expected.second) << name;
    }
    // The mark is the mailbox's history id, read before the listing.
    EXPECT_EQ(tracking::read_reply_marks(marks_file()).at("mb-gmail").history_id, std::to_string(gmail_.history_id()));
    ASSERT_TRUE(second->app().stop(SIGKILL));
  }

  // A pile of more than one page arrives while closed.
  std::int64_t arrived = 0;
  for (int i = 0; i < kPile; ++i) {
    const std::string id = "m-bulk-" + std::to_string(i);
    arrived = epoch_ms(now - hours(20)) + i;
    gmail_.inbox_add(id, arrived,
                     gmail_message(id, arrived,
                                     {{"From", "bulk-" + std::to_string(i) + "@cliente-esempio.it"}, {"Subject", "Re: x"},
                                      {"In-Reply-To", "<s-bulk-" + std::to_string(i) + "@vokmar>"}},
                                     text_part("text/plain", "Grazie.")));
  }
  auto third = start();
  ASSERT_TRUE(wait_marks([&](const tracking::ReplyMarks& m) {
    return m.count("mb-gmail") && m.at("mb-gmail").history_id == std::to_string(gmail_.history_id());
  })) << third->app().out();
  EXPECT_EQ(occurrences(third->app().out(), "reply_poller.event_created"), static_cast<std::size_t>(kPile));
  const auto counts = event_counts();
  EXPECT_EQ(counts.size(), names.size() + kPile);
  for (const auto& [key, n] : counts) EXPECT_EQ(n, 1) << key.first << " " << key.second;
  std::size_t pages = 0;
  for (const auto& r : gmail_.server().requests())
    if (r.target.rfind(std::string(FakeGmail::HISTORY_PATH) + "?", 0) == 0 && r.target.find("pageToken=") != std::string::npos)
      ++pages;
  EXPECT_GE(pages, 1u);  // the history went past its first page
  EXPECT_EQ(third->app().out().find("cliente-esempio.it"), std::string::npos);
}

}  // namespace
}  // namespace vokmar::testing
