// Feedback: the diagnostic report on a seeded database (golden text, failed counts, addresses
// cut to what holds no secret), the composition, the mailbox choice, and the two channels against
// real aiosmtpd peers, each message read back by python3's email package; canaries planted in
// every secret and in the contacts' data never reach the mail or the log.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/dev_build.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/http_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/running_server.h"
#include "tests/support/smtp_peers.h"
#include "tests/support/temp_database.h"
#include "vokmar/account/jws.h"
#include "vokmar/config/paths.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/feedback/diagnostics.h"
#include "vokmar/feedback/routes.h"
#include "vokmar/feedback/service.h"
#include "vokmar/http/application.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"
#include "vokmar/models/sending.h"
#include "vokmar/models/users.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::feedback {
namespace {

namespace json = boost::json;
using testing::LogCapture;
using testing::run_coroutine;
using testing::TempDatabase;

constexpr const char* kUser = "feedback-bot@vokmar.test";
constexpr const char* kPassword = "Pw-global-1";
constexpr const char* kMailboxUser = "mario";
constexpr const char* kMailboxPassword = "Pw-mailbox-2";
constexpr const char* kSupport = "supporto@vokmar.test";

// 2026-03-29 00:30 in Rome is 2026-03-28 23:30 UTC: the stamp keeps the UTC day.
const core::Instant kNow = core::Instant(date::sys_days(date::year{2026} / 3 / 28)) +
                           std::chrono::hours(23) + std::chrono::minutes(30) + std::chrono::seconds(5);

// Settings through the environment, cleared again afterwards.
class Env {
 public:
  ~Env() {
    for (const auto& name : names_) ::unsetenv(name.c_str());
    clear_settings_cache();
  }
  Env& set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
    clear_settings_cache();
    return *this;
  }

 private:
  std::vector<std::string> names_;
};

class Peers : public testing::SmtpPeers {
 public:
  // The message a server stores after the `before` it held: waits for it.
  std::string next_stored(const std::string& name, std::size_t before) const {
    if (!wait_stored(name, before + 1)) return "";
    return stored(name)[before];
  }
  Peers() : SmtpPeers("feedback-peers") {
    start("starttls", {"--auth", std::string(kUser) + ":" + kPassword, "--starttls", ca().good().chain.string(),
                       ca().good().key.string()});
    start("mailbox", {"--auth", std::string(kMailboxUser) + ":" + kMailboxPassword, "--starttls",
                      ca().good().chain.string(), ca().good().key.string()});
    start("plain", {"--auth", std::string(kUser) + ":" + kPassword});
    start("smtps", {"--auth", std::string(kUser) + ":" + kPassword, "--smtps", ca().good().chain.string(),
                    ca().good().key.string()});
  }
};
Peers* g_peers = nullptr;

// A stored message as python3's email package reads it: the top-level headers in order and
// every leaf with its type, file name and decoded content.
json::value read_with_python(const std::string& eml) {
  const auto dir = std::filesystem::temp_directory_path() / ("feedback-eml-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "m.eml", std::ios::binary) << eml.substr(eml.find("\r\n") + 2);
  std::ofstream(dir / "read.py") << R"PY(import email, email.policy, json, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
parts = []
for p in m.walk():
    if p.is_multipart(): continue
    parts.append({'type': p.get_content_type(), 'filename': p.get_filename(), 'charset': p.get_content_charset(),
                  'content': p.get_payload(decode=True).decode('utf-8').replace('\r\n', '\n') if p.get_filename() is None
                             else p.get_payload(decode=True).decode('utf-8')})
print(json.dumps({'headers': [[k, str(v)] for k, v in m.items()], 'type': m.get_content_type(), 'parts': parts}))
)PY";
  const std::string cmd = testing::python3() + " '" + (dir / "read.py").string() + "' '" + (dir / "m.eml").string() + "'";
  const std::string out = testing::run_command(cmd).output;
  std::filesystem::remove_all(dir);
  return json::parse(out);
}

class FeedbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_peers = new Peers();
  }
  static void TearDownTestSuite() {
    delete g_peers;
    g_peers = nullptr;
  }
  void SetUp() override {
    set_global_channel_options_for_tests({peers().trust(), std::chrono::seconds(10)});
    // The mailbox channels trust what a developer build trusts (the test CA named here) and reach
    // the Gmail fake the environment names.
    env_.set("VOKMAR_TEST_CA_FILE", peers().ca().root().string());
    env_.set("VOKMAR_FEEDBACK_EMAIL", kSupport);
  }
  void TearDown() override {
    set_global_channel_options_for_tests({});
    security::get_key_provider().clear();
  }
  Peers& peers() { return *g_peers; }

  void global_smtp(const std::string& server, const std::string& password = kPassword) {
    env_.set("SMTP_HOST", "127.0.0.1")
        .set("SMTP_PORT", std::to_string(peers().port(server)))
        .set("SMTP_USER", kUser)
        .set("SMTP_PASSWORD", password);
  }

  static models::SenderAccount mailbox(const std::string& email, const std::string& provider,
                                       std::optional<bool> tested) {
    models::SenderAccount a;
    a.owner_user_id = "op-1";
    a.display_name = "Mario";
    a.mailbox_email = email;
    a.provider = provider;
    a.last_test_success = tested;
    return a;
  }

  // Runs send_feedback; the error text, or "" on success.
  static std::string send(const std::string& category, const std::string& message, const std::string& reporter) {
    try {
      run_coroutine(send_feedback(category, message, reporter));
      return "";
    } catch (const FeedbackNotConfiguredError& e) {
      return std::string("NotConfigured: ") + e.what();
    } catch (const FeedbackError& e) {
      return e.what();
    }
  }

  testing::ScopedDevBuild dev_build_;
  Env env_;
  TempDatabase db_;
  core::FixedClock clock_{kNow};
};

TEST_F(FeedbackTest, ReportOnASeededDatabase) {
  db::session_scope([](db::Session& s) {
    s.insert(models::User{.full_name = "Anna", .email = "anna@firm.test"});
    s.insert(models::Campaign{.name = "C", .event_reference = "E", .signature_block = "S", .opt_out_text = "O",
                              .sender_account_id = "mb", .created_by_user_id = "op"});
    for (const char* status : {"sent", "failed", "sent", "failed", "failed"})
      s.insert(models::SendRecord{.prospect_id = "p", .draft_id = "d", .sender_account_id = "mb", .status = status});
  });
  env_.set("PRIVACY_TOKENIZATION_ENABLED", "false").set("SEND_DAILY_CAP", "80").set("SEND_MIN_INTERVAL_SECONDS", "45");
  env_.set("LLM_PROVIDER_URL", "https://openrouter.example/api/v1").set("TRACKING_BASE_URL", "http://127.0.0.1:8000");
  env_.set("LLM_MODEL_GENERATION", "gen/model-a").set("LLM_MODEL_RESEARCH", "res/model-b");

  const auto version = paths::version_info();
  const std::string expected =
      "RAPPORTO DIAGNOSTICO VOKMAR\n"
      "==========================================\n"
      "Generato: 2026-03-28 23:30:05 UTC\n"
      "\n"
      "APPLICAZIONE\n"
      "  Versione: " + version.at("version") + "\n"
      "  Build: " + version.at("build") + " (" + version.at("build_type") + ")\n"
      "  Data build: " + (version.at("build_date").empty() ? std::string("n/d") : version.at("build_date")) + "\n"
      "  Modalità sviluppatore: " + (is_dev_build() ? "sì" : "no") + "\n"
      "\n"
      "AMBIENTE\n"
      "  Sistema operativo: " + _operating_system() + "\n"
      "  " + _runtime() + "\n"
      "\n"
      "CONFIGURAZIONE (non sensibile)\n"
      "  Provider LLM: https://openrouter.example\n"
      "  Modello generazione: gen/model-a\n"
      "  Modello research: res/model-b\n"
      "  Pseudonimizzazione: disattiva\n"
      "  Cap invii: 80/giorno, intervallo minimo 45s\n"
      "  Tracking base URL: http://127.0.0.1:8000\n"
      "\n"
      "STATISTICHE\n"
      "  Operatori: 1\n"
      "  Campagne: 1\n"
      "  Contatti: 0\n"
      "  Partecipazioni a campagne: 0\n"
      "  Bozze: 0\n"
      "  Tentativi d'invio: 5\n"
      "    di cui falliti: 3\n"
      "  Eventi di tracking: 0\n"
      "  Brief: 0\n"
      "  Regole di scrittura: 0\n"
      "\n"
      "Nota: questo rapporto non contiene chiavi API, password o dati dei contatti. Serve alla diagnostica delle "
      "segnalazioni inviate a ZARN.";
  EXPECT_EQ(build_diagnostic_report(), expected);
  EXPECT_EQ(_runtime().rfind(": ") != std::string::npos, true);
}

TEST_F(FeedbackTest, AFailedCountLeavesOnlyTheNoteLine) {
  db::session_scope([](db::Session& s) {
    s.insert(models::User{.full_name = "Anna", .email = "anna@firm.test"});
    s.execute(db::Sql("DROP TABLE draft"));
  });
  LogCapture log;
  const std::vector<std::string> lines = _db_stats();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "  (statistiche non disponibili: OperationalError)");
  ASSERT_EQ(log.names(), std::vector<std::string>{"feedback.diagnostics.db_stats_failed"});
  EXPECT_NE(log.events()[0].text("error").find("draft"), std::string::npos);
  const std::string report = build_diagnostic_report();
  EXPECT_NE(report.find("STATISTICHE\n  (statistiche non disponibili: OperationalError)\n\nNota: "), std::string::npos);
}

TEST_F(FeedbackTest, AddressesAreShownAsSchemeHostAndPortOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:KEY-1@llm.example:8443/v1?key=KEY-2#frag", "https://llm.example:8443"},
      {"http://u:p@127.0.0.1:9/v1/KEY-4;KEY-5?key=KEY-6#KEY-7", "http://127.0.0.1:9"},
      {"https://openrouter.ai/api/v1", "https://openrouter.ai"},
      {"http://[::1]:8000/t", "http://[::1]:8000"},
      {"https://tok@track.example", "https://track.example"},
      {"track.example/path", "n/d"},
      {"", "n/d"},
      {"https://KEY-3@/x", "n/d"},
      {"http://[::1/x", "n/d"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(_address_without_secrets(url), shown) << url;
}

TEST_F(FeedbackTest, CompositionAndHtmlVersion) {
  const Composed bug = _compose("bug", "Riga 1\nRiga <2> & \"3\" 'x'", "");
  EXPECT_EQ(bug.subject, "[Vokmar] Segnalazione bug");
  EXPECT_EQ(bug.stamp, "20260328-233005");
  EXPECT_EQ(bug.body_plain,
            "Segnalazione bug\n\nInviata da: non indicato\n\n--- Messaggio ---\nRiga 1\nRiga <2> & \"3\" 'x'\n\n"
            "In allegato il rapporto diagnostico generato automaticamente (versione, configurazione non sensibile, "
            "statistiche d'uso).");
  EXPECT_EQ(_compose("feature", "m", "a@b.it").subject, "[Vokmar] Proposta di miglioramento");
  EXPECT_EQ(_compose("altro", "m", "a@b.it").body_plain.rfind("altro\n\nInviata da: a@b.it\n\n", 0), 0u);
  EXPECT_EQ(report_attachment(bug).filename, "vokmar-diagnostica-20260328-233005.txt");

  EXPECT_EQ(_plain_to_html("a&lt;\r\n<b>\"'"),
            "<div style=\"font-family:-apple-system,Segoe UI,Roboto,Helvetica,Arial,sans-serif;font-size:14px;"
            "line-height:1.55;color:#1a1a1a\">a&amp;lt;\r<br>&lt;b&gt;&quot;&#x27;</div>");
}

TEST_F(FeedbackTest, MailboxChoice) {
  using A = models::SenderAccount;
  struct Case {
    const char* name;
    std::vector<A> accounts;
    std::string reporter;
    std::optional<std::string> chosen;  // mailbox_email
  };
  const Case cases[] = {
      {"own mailbox wins even untested", {mailbox("ok@x.it", "smtp", true), mailbox("Me@X.it", "gmail", false)},
       "  me@x.IT ", "Me@X.it"},
      {"stored address with blanks never matches", {mailbox(" me@x.it", "smtp", std::nullopt), mailbox("t@x.it", "smtp", true)},
       "me@x.it", "t@x.it"},
      {"tested beats untested", {mailbox("a@x.it", "smtp", std::nullopt), mailbox("b@x.it", "smtp", true)}, "", "b@x.it"},
      {"first of equals", {mailbox("a@x.it", "smtp", false), mailbox("b@x.it", "gmail", std::nullopt)}, "", "a@x.it"},
      {"provider trimmed and lower-cased", {mailbox("g@x.it", " Gmail ", std::nullopt)}, "", "g@x.it"},
      {"other providers count as none", {mailbox("o@x.it", "outlook", true), mailbox("e@x.it", "", true)}, "", std::nullopt},
      {"empty reporter is nobody's", {mailbox("", "smtp", false), mailbox("t@x.it", "smtp", true)}, "", "t@x.it"},
  };
  for (const Case& c : cases) {
    const auto chosen = _pick_sender_account(c.accounts, c.reporter);
    EXPECT_EQ(chosen ? std::optional(chosen->mailbox_email.get()) : std::nullopt, c.chosen) << c.name;
  }
}

TEST_F(FeedbackTest, GlobalChannelSendsThePlainMessageWithTheReport) {
  global_smtp("starttls");
  const std::size_t before = peers().stored("starttls").size();
  LogCapture log;
  ASSERT_EQ(send("bug", "Non parte\nl'invio <subito>", "anna@firm.test"), "");
  const std::string eml = peers().next_stored("starttls", before);
  EXPECT_EQ(eml.rfind(std::string("X-Envelope: from=") + kUser + " to=" + kSupport + " auth=True", 0), 0u) << eml;

  const json::value m = read_with_python(eml);
  EXPECT_EQ(m.at("headers"), json::parse(R"([["From","feedback-bot@vokmar.test"],["To","supporto@vokmar.test"],)"
                                         R"(["Subject","[Vokmar] Segnalazione bug"],["Reply-To","anna@firm.test"],)"
                                         R"(["MIME-Version","1.0"],["Content-Type",)"
                                         + json::serialize(json::string(m.at("headers").as_array()[5].as_array()[1].as_string())) +
                                         "]]"));
  EXPECT_EQ(m.at("type"), "multipart/mixed");
  const auto& parts = m.at("parts").as_array();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].at("type"), "text/plain");
  // The text travels with a final line break, as every MIME text body does.
  EXPECT_EQ(parts[0].at("content").as_string(),
            _compose("bug", "Non parte\nl'invio <subito>", "anna@firm.test").body_plain + "\n");
  EXPECT_EQ(parts[1].at("type"), "text/plain");
  EXPECT_EQ(parts[1].at("filename"), "vokmar-diagnostica-20260328-233005.txt");
  EXPECT_EQ(parts[1].at("charset"), "utf-8");  // "Modalità" reads as written
  EXPECT_EQ(parts[1].at("content").as_string(), build_diagnostic_report());
  ASSERT_EQ(log.names().back(), "feedback.sent");
  EXPECT_EQ(log.events().back().text("via"), "smtp_global");
}

TEST_F(FeedbackTest, GlobalChannelFailures) {
  struct Case {
    const char* server;
    const char* password;
    std::string error;
  };
  const Case cases[] = {
      {"plain", kPassword, "Invio non riuscito: SmtpNotSupportedError"},  // no STARTTLS offered
      {"starttls", "wrong", "Invio non riuscito: SmtpAuthenticationError"},
  };
  for (const Case& c : cases) {
    global_smtp(c.server, c.password);
    LogCapture log;
    EXPECT_EQ(send("bug", "x", ""), c.error) << c.server;
    ASSERT_FALSE(log.names().empty());
    EXPECT_EQ(log.names().back(), "feedback.send_failed");
  }
  // A port that expects TLS from the first byte: no plain greeting ever comes, the step ends.
  set_global_channel_options_for_tests({peers().trust(), std::chrono::milliseconds(500)});
  global_smtp("smtps");
  const std::size_t smtps_before = peers().stored("smtps").size();
  EXPECT_EQ(send("bug", "x", "").rfind("Invio non riuscito: ", 0), 0u);
  EXPECT_EQ(peers().stored("smtps").size(), smtps_before);

  // Without a password there is no channel, and the report was still built (it counted).
  global_smtp("starttls", "");
  LogCapture log;
  EXPECT_EQ(send("bug", "x", ""), "NotConfigured: Nessun account mittente configurato e SMTP globale assente.");
  EXPECT_TRUE(log.names().empty());
  // A reporter's address with a line break cannot stand in Reply-To.
  global_smtp("starttls");
  EXPECT_EQ(send("bug", "x", "a@b.it\r\nBcc: c@d.it"), "Invio non riuscito: MessageBuildError");
}

TEST_F(FeedbackTest, MailboxChannelNeverFallsBackToTheGlobalSettings) {
  security::get_key_provider().install(std::string(32, 'F'), "dek-f", 1);
  global_smtp("starttls");
  const auto stored_mailbox = [&](const std::string& password) {
    models::SenderAccount a = mailbox("mario@firm.test", "smtp", std::nullopt);
    a.smtp_host = "127.0.0.1";
    a.smtp_port = peers().port("mailbox");
    a.smtp_use_tls = true;
    a.smtp_username = kMailboxUser;
    a.smtp_password_encrypted = security::encrypt_secret(password);
    db::session_scope([&](db::Session& s) {
      s.execute(db::Sql("DELETE FROM sender_account"));
      s.insert(a);
    });
  };
  stored_mailbox(kMailboxPassword);
  const std::size_t global_before = peers().stored("starttls").size();
  const std::size_t before = peers().stored("mailbox").size();
  LogCapture log;
  ASSERT_EQ(send("feature", "Idea & <proposta>", "Mario@Firm.test "), "");
  EXPECT_EQ(log.events().back().text("via"), "account:smtp");
  const json::value m = read_with_python(peers().next_stored("mailbox", before));
  const auto& parts = m.at("parts").as_array();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].at("type"), "text/plain");
  EXPECT_EQ(parts[1].at("type"), "text/html");
  EXPECT_NE(parts[1].at("content").as_string().find("Idea &amp; &lt;proposta&gt;"), json::string::npos);
  EXPECT_EQ(parts[2].at("filename"), "vokmar-diagnostica-20260328-233005.txt");
  EXPECT_EQ(parts[2].at("charset"), "utf-8");
  // The mailbox's password, kept through the keystore, reaches neither the message nor the log.
  std::string logged;
  for (const auto& e : log.events()) logged += e.all_text();
  EXPECT_EQ(json::serialize(m).find(kMailboxPassword), std::string::npos);
  EXPECT_EQ(logged.find(kMailboxPassword), std::string::npos);

  stored_mailbox("wrong");
  const std::string error = send("bug", "x", "");
  EXPECT_EQ(error.rfind("Invio via account fallito (AUTH_FAILED): ", 0), 0u) << error;
  EXPECT_EQ(peers().stored("starttls").size(), global_before);
}

TEST_F(FeedbackTest, NoCanaryLeavesInTheMailOrTheLog) {
  const std::string canaries[] = {"CANARY-llm-key", "CANARY-serper", "CANARY-gmail-secret", "CANARY-encryption",
                                  "CANARY-url-user", "CANARY-url-query", "CANARY-track-user", "CANARY-track-query",
                                  "canary.prospect@cliente.test", "CANARY-subject", "canary.mailbox@other.test",
                                  "CANARY-url-path", "CANARY-url-param", "CANARY-url-frag", "CANARY-url-pass",
                                  "CANARY-track-path", "CANARY-track-param", "CANARY-track-frag"};
  env_.set("LLM_PROVIDER_API_KEY", canaries[0]).set("SERPER_API_KEY", canaries[1]);
  env_.set("GMAIL_CLIENT_SECRET", canaries[2]).set("ENCRYPTION_KEY", canaries[3]);
  env_.set("LLM_PROVIDER_URL", "http://" + canaries[4] + ":" + canaries[14] + "@127.0.0.1:9/v1/" + canaries[11] + ";" +
                                   canaries[12] + "?key=" + canaries[5] + "#" + canaries[13]);
  env_.set("TRACKING_BASE_URL", "https://" + canaries[6] + "@track.example:8443/" + canaries[15] + ";" + canaries[16] +
                                    "?k=" + canaries[7] + "#" + canaries[17]);
  db::session_scope([&](db::Session& s) {
    s.insert(models::Prospect{.campaign_id = "c", .full_name = "P", .email = canaries[8], .category = "x"});
    s.insert(models::Draft{.prospect_id = "p", .subject = canaries[9], .body = "b"});
    // A mailbox no channel can use: the global settings carry the feedback.
    models::SenderAccount other = mailbox(canaries[10], "outlook", true);
    other.smtp_username = canaries[10];
    s.insert(other);
  });
  global_smtp("starttls");
  const std::size_t before = peers().stored("starttls").size();
  LogCapture log;
  ASSERT_EQ(send("bug", "ciao", ""), "");
  const std::string decoded = json::serialize(read_with_python(peers().next_stored("starttls", before)));
  std::string logged;
  for (const auto& e : log.events()) logged += e.all_text();
  for (const std::string& canary : canaries) {
    EXPECT_EQ(decoded.find(canary), std::string::npos) << canary;
    EXPECT_EQ(logged.find(canary), std::string::npos) << canary;
  }
  EXPECT_EQ(decoded.find(kPassword), std::string::npos);
  EXPECT_NE(decoded.find("Provider LLM: http://127.0.0.1:9\\n"), std::string::npos);
  EXPECT_NE(decoded.find("Tracking base URL: https://track.example:8443\\n"), std::string::npos);
}

// A Gmail mailbox of the reporter: the message leaves through the Gmail API with the report
// attached, the renewed access token is stored under the active key, and a token that cannot be
// stored is logged while the feedback stays sent. No secret, no other mailbox's address and no
// contact's data reaches the message or the log.
TEST_F(FeedbackTest, GmailMailboxChannelKeepsTheRenewedTokenAndLeaksNothing) {
  const std::string canaries[] = {"CANARY-refresh-token", "CANARY-access-1", "CANARY-access-2",
                                  "CANARY-mailbox-password", "canary.other@firm.test", "canary.contact@cliente.test",
                                  "CANARY-client-secret"};
  security::get_key_provider().install(std::string(32, 'K'), "dek-k", 1);
  testing::FakeGmail gmail;
  gmail.token_answer(canaries[1]);
  gmail.on(testing::FakeGmail::SEND_PATH, testing::FakeHttpServer::json(200, R"({"id":"gm-1","threadId":"t-1"})"));
  env_.set("VOKMAR_TEST_GMAIL_API_URL", gmail.server().base_url())
      .set("VOKMAR_TEST_GMAIL_TOKEN_URL", gmail.server().base_url() + testing::FakeGmail::TOKEN_PATH)
      .set("GMAIL_CLIENT_ID", "client-9.apps")
      .set("GMAIL_CLIENT_SECRET", canaries[6]);
  models::SenderAccount own = mailbox("giulia@firm.test", "gmail", std::nullopt);
  own.id = "mb-gmail";
  const auto refresh = security::encrypt_secret_with_key_id(canaries[0]);
  own.gmail_refresh_token_encrypted = refresh.ciphertext;
  own.gmail_refresh_token_key_id = refresh.key_id;
  models::SenderAccount other = mailbox(canaries[4], "smtp", true);
  other.smtp_host = "127.0.0.1";
  other.smtp_username = "other";
  other.smtp_password_encrypted = security::encrypt_secret(canaries[3]);
  db::session_scope([&](db::Session& s) {
    s.insert(own);
    s.insert(other);
    s.insert(models::Prospect{.campaign_id = "c", .full_name = "P", .email = canaries[5], .category = "x"});
  });
  const auto stored_row = [] {
    return db::read_scope([](db::Session& s) { return s.get<models::SenderAccount>("mb-gmail"); }).value();
  };
  // The message of the n-th send request the fake received, as python3's email reads it.
  const auto sent_message = [&](std::size_t n) {
    std::vector<std::string> bodies;
    for (const auto& r : gmail.server().requests())
      if (r.path() == testing::FakeGmail::SEND_PATH) bodies.push_back(r.body);
    if (bodies.size() <= n) return json::value();
    const auto raw = account::base64url_decode(json::parse(bodies[n]).at("raw").as_string());
    return raw ? read_with_python("X-Gmail: raw\r\n" + *raw) : json::value();
  };

  LogCapture log;
  ASSERT_EQ(send("bug", "Via Gmail", "Giulia@Firm.test"), "");
  EXPECT_EQ(log.events().back().name(), "feedback.sent");
  EXPECT_EQ(log.events().back().text("via"), "account:gmail");
  const models::SenderAccount renewed = stored_row();
  ASSERT_TRUE(renewed.gmail_access_token_encrypted.has_value());
  EXPECT_EQ(security::decrypt_secret(*renewed.gmail_access_token_encrypted), canaries[1]);
  EXPECT_EQ(renewed.gmail_access_token_key_id, "dek-k");
  const json::value first = sent_message(0);
  ASSERT_TRUE(first.is_object());
  const auto& parts = first.at("parts").as_array();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].at("type"), "text/plain");
  EXPECT_EQ(parts[1].at("type"), "text/html");
  EXPECT_EQ(parts[2].at("filename"), "vokmar-diagnostica-20260328-233005.txt");
  EXPECT_EQ(parts[2].at("charset"), "utf-8");
  EXPECT_EQ(parts[2].at("content").as_string(), build_diagnostic_report());

  // The stored token gone and every write of the mailbox row refused: the renewal cannot be kept.
  db::session_scope([](db::Session& s) {
    s.execute(db::Sql("UPDATE sender_account SET gmail_access_token_encrypted = NULL, "
                      "gmail_access_token_key_id = NULL, gmail_token_expires_at = NULL WHERE id = 'mb-gmail'"));
    s.execute(db::Sql("CREATE TRIGGER no_write BEFORE UPDATE ON sender_account BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  });
  gmail.token_answer(canaries[2]);
  LogCapture second_log;
  ASSERT_EQ(send("feature", "Ancora", "giulia@firm.test"), "");
  const auto names = second_log.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "gmail.token_persist_failed"), names.end());
  EXPECT_EQ(names.back(), "feedback.sent");
  EXPECT_FALSE(stored_row().gmail_access_token_encrypted.has_value());
  const json::value second = sent_message(1);
  ASSERT_TRUE(second.is_object());
  db::session_scope([](db::Session& s) { s.execute(db::Sql("DROP TRIGGER no_write")); });

  const std::string mailed = json::serialize(first) + json::serialize(second);
  std::string logged;
  for (const auto& e : log.events()) logged += e.all_text();
  for (const auto& e : second_log.events()) logged += e.all_text();
  for (const std::string& canary : canaries) {
    EXPECT_EQ(mailed.find(canary), std::string::npos) << canary;
    EXPECT_EQ(logged.find(canary), std::string::npos) << canary;
  }
}

TEST_F(FeedbackTest, RouteChecksInOrderAndAnswers) {
  http::Application app;
  app.mount(router(), "/api/feedback", "feedback");
  testing::RunningServer server(app);
  const auto post = [&](const json::value& body) {
    return testing::http_request(server.port(), "POST", "/api/feedback", {{"Content-Type", "application/json"}},
                                 json::serialize(body));
  };
  std::string accented_5000;
  for (int i = 0; i < 5000; ++i) accented_5000 += "è";
  struct Case {
    json::value body;
    unsigned status;
    std::string detail;
  };
  const Case cases[] = {
      {{{"category", "bugs"}, {"message", ""}}, 400, "Categoria della segnalazione non valida"},
      {{{"category", ""}, {"message", "x"}}, 400, "Categoria della segnalazione non valida"},
      {{{"category", " BUG "}, {"message", " \n\t "}}, 400, "Il messaggio della segnalazione non può essere vuoto"},
      {{{"category", "bug"}, {"message", accented_5000 + "x"}}, 400, "Messaggio troppo lungo (massimo 5000 caratteri)"},
      {{{"category", "Feature"}, {"message", "  \n" + accented_5000 + "\n "}}, 503,
       "L'invio delle segnalazioni non è configurato su questa installazione. Contatta ZARN."},
      {{{"category", "bug"}}, 422, ""},
      {{{"category", "bug"}, {"message", 5}}, 422, ""},
  };
  for (const Case& c : cases) {
    const auto r = post(c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body).substr(0, 80) << " " << r.body.substr(0, 200);
    if (!c.detail.empty()) {
      EXPECT_EQ(json::parse(r.body).at("detail"), c.detail.c_str());
    }
  }

  global_smtp("starttls", "wrong");
  auto r = post({{"category", "bug"}, {"message", "x"}});
  EXPECT_EQ(r.status, 502u);
  EXPECT_EQ(json::parse(r.body).at("detail"), "Invio della segnalazione non riuscito. Riprova più tardi.");

  global_smtp("starttls");
  const std::size_t before = peers().stored("starttls").size();
  LogCapture log;
  r = post({{"category", " BUG"}, {"message", "ok"}, {"reporter_email", " anna@firm.test "}});
  EXPECT_EQ(r.status, 202u);
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"status":"sent"})"));
  EXPECT_NE(peers().next_stored("starttls", before).find("Reply-To: anna@firm.test\r\n"), std::string::npos);
  EXPECT_EQ(log.names().back(), "feedback.submitted");
  EXPECT_EQ(log.events().back().text("category"), "bug");
}

}  // namespace
}  // namespace vokmar::feedback
