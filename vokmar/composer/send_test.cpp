// The composer's send against a fake mail port: the checks in their order with their answers,
// what reaches the transport (normalised recipient, trimmed subject, bodies as written,
// signature, footer switch, language), the 502 mapping of a raised error and of a failed
// result, the four log events without recipient, subject or body, and the refusal of a send
// identical to one still in progress.
#include "vokmar/composer/send.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "tests/support/http_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_database.h"
#include "vokmar/access/caller.h"
#include "vokmar/composer/in_flight.h"
#include "vokmar/core/mail/html.h"
#include "vokmar/sending/transport_factory.h"
#include "vokmar/config/settings.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/models/users.h"
#include "vokmar/signatures/routes.h"

namespace vokmar::composer {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::LogCapture;
using testing::run_coroutine;
using testing::TempDatabase;

// Distinctive texts that the log tests search for in each captured event. The recipient is already
// in its normalised form, so it can also be compared with the answer.
constexpr const char* RECIPIENT_CANARY = "lucia.bianchi@cliente.it";
constexpr const char* SUBJECT_CANARY = "Oggetto-riservato";
constexpr const char* BODY_CANARY = "Corpo-riservato";

// Records what it is asked to send and answers with a scripted outcome.
class FakePort final : public SenderPort {
 public:
  // Replaced by a test to script a failed result or an exception; the default is a success with a
  // fixed message id.
  std::function<SendResult(const ComposedMail&)> outcome = [](const ComposedMail&) {
    return SendResult{.success = true, .message_id = "<m1@mail.test>", .error_code = {}, .error_message = {}};
  };
  std::function<asio::awaitable<void>()> before_answer;  // optional: holds the send open
  // Filled before before_answer and outcome run, so a mail counts as sent even when the send is
  // held open or then fails.
  std::vector<ComposedMail> sent;
  // Mailbox ids in the order in which transports were requested; it stays empty when a request is
  // refused by the checks.
  std::vector<std::string> transports_for;

  // Hands out a new transport per call. Each one refers back to this port, which must therefore
  // outlive it.
  std::unique_ptr<MailTransport> sender_for(const models::SenderAccount& mailbox) override {
    transports_for.push_back(mailbox.id);
    return std::make_unique<Transport>(*this);
  }

 private:
  struct Transport final : MailTransport {
    explicit Transport(FakePort& p) : port(p) {}
    asio::awaitable<SendResult> send(ComposedMail mail) override {
      port.sent.push_back(mail);
      if (port.before_answer) co_await port.before_answer();
      // An exception thrown by outcome leaves through this coroutine and reaches compose_send at
      // its co_await, as a real transport error would.
      co_return port.outcome(mail);
    }
    FakePort& port;
  };
};

// Passes each check for a caller without restriction. The HTML body stays empty, and with no
// user_id no signature is added although append_signature keeps its default of true. Tests change
// single fields from here.
ComposeSendRequest valid_request() {
  ComposeSendRequest r;
  r.sender_account_id = "mb-own";
  r.to_email = RECIPIENT_CANARY;
  r.subject = SUBJECT_CANARY;
  r.body_plain = BODY_CANARY;
  return r;
}

// Two operators, each with a mailbox and a signature of their own, so a test can cross them. The
// database is a member and thus exists before the constructor body inserts the rows.
class ComposeSendTest : public ::testing::Test {
 protected:
  ComposeSendTest() {
    db::session_scope([](db::Session& s) {
      for (const char* id : {"op-1", "op-2"}) {
        models::User u;
        u.id = id;
        u.full_name = id;
        u.email = std::string(id) + "@vokmar.test";
        // Carries the operator's id, so an expectation shows whose signature was used.
        u.signature_html = std::string("<p>Firma ") + id + "</p>";
        u.signature_text = std::string("Firma ") + id;
        s.insert(u);
      }
      s.insert(models::SenderAccount{.id = "mb-own", .owner_user_id = "op-1", .mailbox_email = "op1@vokmar.test",
                                     .provider = "smtp", .display_name = "Op 1"});
      s.insert(models::SenderAccount{.id = "mb-other", .owner_user_id = "op-2", .mailbox_email = "op2@vokmar.test",
                                     .provider = "gmail", .display_name = "Op 2"});
    });
  }

  // Runs the coroutine to its end and returns its answer or throws its exception. Without a scope
  // the caller is unrestricted; with one he is a member limited to that user id.
  json::object send(ComposeSendRequest request, std::optional<std::string> scope = std::nullopt) {
    ScopeReader reader = [scope] { return scope; };
    return run_coroutine(compose_send(std::move(request), std::move(reader), port_, in_flight_));
  }
  // The status and detail of the refusal, or 0 and "" when the send was answered.
  std::pair<unsigned, json::value> refusal(ComposeSendRequest request, std::optional<std::string> scope = std::nullopt) {
    // Catches HttpError alone; an exception of another type goes through and fails the calling
    // test.
    try {
      send(std::move(request), std::move(scope));
    } catch (const http::HttpError& e) {
      return {e.status(), e.detail()};
    }
    return {0, ""};
  }

  TempDatabase db_;
  FakePort port_;
  InFlightSends in_flight_;
};

// Several cases carry a second fault that a later check would report, so the status also proves
// the order. The missing mailbox, for instance, comes with the bad recipient "x" and must still
// answer 404, not 400.
TEST_F(ComposeSendTest, ChecksAnswerInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(ComposeSendRequest&)> change;
    std::optional<std::string> scope;
    unsigned status;
    std::string detail;
  };
  // The untrimmed recipient gives three spaces after the colon: one from the prefix and two from
  // the input. The no-break space in the blank subject and the em space in the blank body must
  // count as white space too. The foreign signature comes with recipient "x", which shows that the
  // signature check precedes the recipient check.
  const Case cases[] = {
      {"bad_lang_before_everything", [](auto& r) { r.lang = "it\"><script>"; r.sender_account_id = "nope"; },
       std::nullopt, 422, INVALID_LANG},
      {"missing_mailbox", [](auto& r) { r.sender_account_id = "nope"; r.to_email = "x"; }, std::nullopt, 404,
       MAILBOX_NOT_FOUND},
      {"member_names_another_operators_mailbox", [](auto& r) { r.sender_account_id = "mb-other"; r.to_email = "x"; },
       "op-1", 404, MAILBOX_NOT_FOUND},
      {"member_without_operator", [](auto& r) { r.to_email = "x"; }, "__vokmar_no_local_operator__", 404,
       MAILBOX_NOT_FOUND},
      {"recipient_without_at_quoted_untrimmed", [](auto& r) { r.to_email = "  mario.rossi "; r.subject = " "; },
       std::nullopt, 400, "Indirizzo destinatario non valido:   mario.rossi "},
      {"recipient_without_dot_in_domain", [](auto& r) { r.to_email = "mario@localhost"; }, "op-1", 400,
       "Indirizzo destinatario non valido: mario@localhost"},
      {"blank_subject", [](auto& r) { r.subject = " \t\u00a0"; r.body_plain = ""; }, std::nullopt, 400,
       EMPTY_SUBJECT},
      {"member_signs_with_another_operators_signature",
       [](auto& r) { r.user_id = "op-2"; r.append_signature = true; r.to_email = "x"; }, "op-1", 404,
       OPERATOR_NOT_FOUND},
      {"subject_with_line_feed", [](auto& r) { r.subject = "Ciao\nBcc: x@evil.example"; }, std::nullopt, 400,
       SUBJECT_LINE_BREAK},
      {"subject_with_carriage_return", [](auto& r) { r.subject = "Ciao\rthere"; }, "op-1", 400, SUBJECT_LINE_BREAK},
      {"both_bodies_blank", [](auto& r) { r.body_plain = "\n \u2003"; r.body_html = "  "; }, std::nullopt, 400,
       EMPTY_BODY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComposeSendRequest r = valid_request();
    // Each case starts from a new valid request, so no change carries over to the next one.
    c.change(r);
    const auto [status, detail] = refusal(r, c.scope);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(detail, json::value(c.detail));
  }
  // No refused request may get as far as the port, or leave a ticket behind.
  EXPECT_TRUE(port_.transports_for.empty());
  EXPECT_TRUE(port_.sent.empty());
  EXPECT_EQ(in_flight_.size(), 0u);
}

TEST_F(ComposeSendTest, LanguageTags) {
  struct Case {
    const char* tag;
    bool ok;
  };
  // The sizes sit on both sides of the limits: eight letters pass, nine fail, and one letter fails
  // as a first part. "it" with a line feed fails because the function itself does not strip;
  // compose_send does that beforehand. The accented letters are within the size limit as bytes and
  // fail the ASCII test.
  const Case cases[] = {
      {"", true},         {"it", true},          {"EN", true},           {"en-GB", true},     {"zh-Hant-TW", true},
      {"de-1996", true},  {"abcdefgh", true},    {"i", false},           {"abcdefghi", false}, {"e1", false},
      {"en-", false},     {"-en", false},        {"en--GB", false},      {"en-123456789", false},
      {"en_GB", false},   {"it\n", false},       {"i t", false},         {"\u00e8\u00e8", false},
      {"it\"><b>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_language_tag(c.tag), c.ok) << c.tag;
}

// Recipient, subject and language arrive padded and must leave trimmed, the recipient in lower
// case as well. The bodies are padded too, but must arrive byte for byte.
TEST_F(ComposeSendTest, SendsTheCheckedMessageAndAnswersWithTheTransportsMessageId) {
  ComposeSendRequest r = valid_request();
  r.to_email = "  Lucia.Bianchi@Cliente.IT ";
  // The line feed is at the end, so stripping removes it before the line break check.
  r.subject = "  Conferma incontro \n";
  r.body_html = "  <p>Ciao</p>  ";
  r.body_plain = "  Ciao\n";
  r.user_id = "op-1";
  r.lang = " en-GB ";
  // The member uses his own mailbox and his own signature, so both ownership checks let him
  // through.
  const json::object answer = send(r, "op-1");
  EXPECT_EQ(answer, (json::object{{"success", true}, {"message_id", "<m1@mail.test>"}, {"to", RECIPIENT_CANARY}}));
  ASSERT_EQ(port_.sent.size(), 1u);
  const ComposedMail& m = port_.sent[0];
  EXPECT_EQ(port_.transports_for, std::vector<std::string>{"mb-own"});
  EXPECT_EQ(m.from, "op1@vokmar.test");
  EXPECT_EQ(m.to_email, RECIPIENT_CANARY);
  EXPECT_EQ(m.subject, "Conferma incontro");
  EXPECT_EQ(m.body_html, "  <p>Ciao</p>  ");
  EXPECT_EQ(m.body_plain, "  Ciao\n");
  EXPECT_EQ(m.signature_html, "<p>Firma op-1</p>");
  EXPECT_EQ(m.signature_text, "Firma op-1");
  EXPECT_EQ(m.lang, "en-GB");
  // Holds while the footer is switched on in the settings the test runs with.
  EXPECT_EQ(m.footer_link, get_settings().vokmar_waitlist_url);
  EXPECT_EQ(in_flight_.size(), 0u);
}

TEST_F(ComposeSendTest, OneNonBlankBodyIsEnough) {
  ComposeSendRequest html_only = valid_request();
  html_only.body_plain = "";
  html_only.body_html = "<p>Solo HTML</p>";
  EXPECT_EQ(send(html_only).at("success"), true);
  ComposeSendRequest plain_only = valid_request();
  // A single space is blank to the check, so here the plain body alone carries the request.
  plain_only.body_html = " ";
  EXPECT_EQ(send(plain_only).at("success"), true);
  EXPECT_EQ(port_.sent.size(), 2u);
}

// Covers both halves of the condition, the switch and the user id. An absent id and an empty one
// both mean no signature.
TEST_F(ComposeSendTest, SignatureOnlyWhenAskedForAKnownUser) {
  struct Case {
    const char* name;
    bool append;
    std::optional<std::string> user_id;
    std::string html;
    std::string text;
  };
  // The unknown user is no error for an unrestricted caller: the lookup yields two empty texts and
  // the mail goes out unsigned.
  const Case cases[] = {
      {"asked_for_a_user", true, "op-1", "<p>Firma op-1</p>", "Firma op-1"},
      {"not_asked", false, "op-1", "", ""},
      {"no_user", true, std::nullopt, "", ""},
      {"empty_user", true, "", "", ""},
      {"unknown_user", true, "ghost", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sent[0] the mail of the current case.
    port_.sent.clear();
    ComposeSendRequest r = valid_request();
    r.append_signature = c.append;
    r.user_id = c.user_id;
    send(r);
    ASSERT_EQ(port_.sent.size(), 1u);
    EXPECT_EQ(port_.sent[0].signature_html, c.html);
    EXPECT_EQ(port_.sent[0].signature_text, c.text);
  }
}

// The signature reaches the transport as the signature API stored it: cleaned HTML, trimmed text.
TEST_F(ComposeSendTest, CarriesTheSignatureThatTheSignatureApiSaved) {
  http::Router signature_routes = signatures::router();
  // Takes the place of a sign-in: puts a signed-in owner into the request context before the
  // signature route runs.
  signature_routes.guard([](http::RequestContext& ctx) {
    account::SessionInfo owner;
    owner.user_id = "user-acct-1";
    owner.email = "acct-1@vokmar.test";
    owner.zarn_account_id = "acct-1";
    owner.role = "owner";
    ctx.put(access::Caller{.state = access::SessionState::signed_in, .identity = owner, .dev_build = false});
  });
  http::Application app;
  app.mount(signature_routes, "/api/signature", "signature");
  testing::RunningServer server(app);
  // Overwrites the signature that the fixture gave op-1. The style attribute and the script
  // element must be gone afterwards, as must the white space around the text, while its inner line
  // break stays.
  const auto saved = testing::http_request(
      server.port(), "PUT", "/api/signature", {{"Content-Type", "application/json"}},
      json::serialize(json::object{{"user_id", "op-1"},
                                   {"signature_html", "<p style=\"color:red\">Maria <b>Verdi</b><script>x()</script></p>"},
                                   {"signature_text", "  Maria Verdi\nVendite \n"}}));
  // Stops here if saving failed, since the fixture's signature would then be sent and the later
  // differences would mislead.
  ASSERT_EQ(saved.status, 200u) << saved.body;

  ComposeSendRequest r = valid_request();
  r.user_id = "op-1";
  send(r);
  ASSERT_EQ(port_.sent.size(), 1u);
  EXPECT_EQ(port_.sent[0].signature_html, "<p>Maria <b>Verdi</b></p>");
  EXPECT_EQ(port_.sent[0].signature_text, "Maria Verdi\nVendite");
  // What the API answered on saving must equal what the transport was handed.
  EXPECT_EQ(json::parse(saved.body),
            (json::value{{"signature_html", port_.sent[0].signature_html}, {"signature_text", port_.sent[0].signature_text}}));
}

TEST_F(ComposeSendTest, FooterFollowsItsSetting) {
  ::setenv("BRAND_FOOTER_ENABLED", "false", 1);
  // The settings are cached, so a changed environment variable shows up only after the cache is
  // cleared; this is repeated before the second send.
  clear_settings_cache();
  send(valid_request());
  ::setenv("BRAND_FOOTER_ENABLED", "true", 1);
  ::setenv("VOKMAR_WAITLIST_URL", "https://lista.vokmar.test/attesa", 1);
  clear_settings_cache();
  send(valid_request());
  ::unsetenv("BRAND_FOOTER_ENABLED");
  ::unsetenv("VOKMAR_WAITLIST_URL");
  // The environment belongs to the whole process; this drops the cached test values as well, so
  // later tests do not inherit them.
  clear_settings_cache();
  ASSERT_EQ(port_.sent.size(), 2u);
  EXPECT_EQ(port_.sent[0].footer_link, std::nullopt);
  EXPECT_EQ(port_.sent[1].footer_link, "https://lista.vokmar.test/attesa");
}

// A raised exception and a failed result both answer 502 but differ in text, event name and log
// level.
TEST_F(ComposeSendTest, FailedSendsAnswer502AndLogOnlyTheMailbox) {
  struct Case {
    const char* name;
    std::function<SendResult(const ComposedMail&)> outcome;
    std::string detail;
    std::string last_event;
    std::string level;
  };
  // Builds an outcome that reports failure. The inner lambda copies code and message, because
  // these parameters are gone by the time the transport calls it.
  const auto failed = [](std::optional<std::string> code, std::optional<std::string> message) {
    return [=](const ComposedMail&) {
      return SendResult{.success = false, .message_id = {}, .error_code = code, .error_message = message};
    };
  };
  // The raised error gets the prefix in front of its text. A failed result passes its own message
  // on without a prefix, and an empty or absent message is replaced by the general provider text.
  const Case cases[] = {
      {"raised", [](const ComposedMail&) -> SendResult { throw std::runtime_error("connessione chiusa"); },
       "Errore di invio: connessione chiusa", "compose.send.exception", "error"},
      {"locked_keystore", failed("AUTH_FAILED", "Riconnetti la mailbox"), "Riconnetti la mailbox",
       "compose.send.failed", "warning"},
      {"empty_message", failed("UNKNOWN", ""), PROVIDER_FAILED, "compose.send.failed", "warning"},
      {"no_message", failed("RECIPIENT_REJECTED", std::nullopt), PROVIDER_FAILED, "compose.send.failed", "warning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.outcome = c.outcome;
    // Created anew per case, so the names compared below belong to a single send.
    LogCapture logs;
    const auto [status, detail] = refusal(valid_request());
    EXPECT_EQ(status, 502u);
    EXPECT_EQ(detail, json::value(c.detail));
    const auto events = logs.events();
    // An assertion that stops the test, because events[1] is read right after it.
    ASSERT_EQ(logs.names(), (std::vector<std::string>{"compose.send.start", c.last_event}));
    EXPECT_EQ(events[1].level, c.level);
    EXPECT_EQ(events[1].text("account"), "op1@vokmar.test");
    // Searches the start event as well as the failure event.
    for (const auto& e : events) {
      const std::string all = e.all_text();
      EXPECT_EQ(all.find(RECIPIENT_CANARY), std::string::npos) << all;
      EXPECT_EQ(all.find(SUBJECT_CANARY), std::string::npos) << all;
      EXPECT_EQ(all.find(BODY_CANARY), std::string::npos) << all;
    }
  }
  // Each failed send must have given its ticket back; otherwise the next case, with the same
  // request, would have met a 409.
  EXPECT_EQ(in_flight_.size(), 0u);
}

// Both events are checked for the provider and message id they should carry, and for the recipient
// and subject they must not.
TEST_F(ComposeSendTest, ASuccessLogsStartAndDoneWithTheMessageId) {
  LogCapture logs;
  send(valid_request());
  const auto events = logs.events();
  ASSERT_EQ(logs.names(), (std::vector<std::string>{"compose.send.start", "compose.send.done"}));
  EXPECT_EQ(events[0].text("provider"), "smtp");
  EXPECT_EQ(events[1].text("message_id"), "<m1@mail.test>");
  for (const auto& e : events) {
    EXPECT_EQ(e.all_text().find(RECIPIENT_CANARY), std::string::npos);
    EXPECT_EQ(e.all_text().find(SUBJECT_CANARY), std::string::npos);
  }
}

// The application's port: a provider without transport is refused before anything is logged or
// sent, and passes through as it is; a mailbox without its SMTP settings is a failed send (502)
// found before any server is contacted.
TEST_F(ComposeSendTest, TheApplicationsPortUsesTheTransportFactory) {
  // The provider is stored with spaces and in capitals; the expected error names it as 'fax',
  // trimmed and in lower case.
  db::session_scope([](db::Session& s) {
    s.insert(models::SenderAccount{.id = "mb-fax", .owner_user_id = "op-1", .mailbox_email = "fax@vokmar.test",
                                   .provider = " FAX ", .display_name = "Fax"});
  });
  ScopeReader reader = [] { return std::optional<std::string>(); };
  {
    LogCapture logs;
    ComposeSendRequest r = valid_request();
    r.sender_account_id = "mb-fax";
    try {
      run_coroutine(compose_send(r, reader, sender_port(), in_flight_));
      // Reached when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << "sent";
    } catch (const sending::UnknownProviderError& e) {
      EXPECT_STREQ(e.what(), "Provider sconosciuto: 'fax'. Supportati: smtp, gmail.");
    }
    // The exception comes from sender_for, ahead of the start event, so the log stays empty.
    EXPECT_TRUE(logs.names().empty());
    // The ticket was already taken when sender_for threw, so zero shows that unwinding released
    // it.
    EXPECT_EQ(in_flight_.size(), 0u);
  }
  // The fixture's mb-own has no SMTP settings. The expected detail lacks the send error prefix,
  // which shows that the transport reported a failed result and did not throw.
  try {
    run_coroutine(compose_send(valid_request(), reader, sender_port(), in_flight_));
    ADD_FAILURE() << "sent";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), 502u);
    EXPECT_EQ(e.detail(),
              json::value("Campi SMTP mancanti: smtp_host, smtp_port, smtp_username, smtp_password_encrypted"));
  }
  EXPECT_EQ(in_flight_.size(), 0u);
}

// What the transport is asked to send: the composer's bodies with the signature as stored and
// both footers while the footer is on; no opt-out, no pixel, no List-Unsubscribe, no attachments,
// no Message-ID of the caller's.
TEST(ComposeSendRequestTest, BodiesSignatureAndFooter) {
  // The HTML body is empty, so the visible text has to come from the plain body.
  ComposedMail mail{.from = "op1@vokmar.test",
                    .to_email = "lucia@cliente.it",
                    .subject = "Incontro",
                    .body_html = "",
                    .body_plain = "Buongiorno\nA presto",
                    .signature_html = "<p>Firma <b>Op</b></p>",
                    .signature_text = "Firma Op",
                    .lang = "en-GB",
                    .footer_link = "https://wait.example/list"};
  const core::mail::SendRequest r = send_request_for(mail);
  EXPECT_EQ(r.mailbox, "op1@vokmar.test");
  EXPECT_EQ(r.to_email, "lucia@cliente.it");
  EXPECT_EQ(r.subject, "Incontro");
  EXPECT_EQ(r.lang, std::optional<std::string>("en-GB"));
  EXPECT_FALSE(r.list_unsubscribe);
  EXPECT_FALSE(r.message_id_header);
  EXPECT_TRUE(r.attachments.empty());
  EXPECT_TRUE(r.inline_images.empty());
  const std::string footer_html = core::mail::build_vokmar_footer_html("https://wait.example/list");
  const std::string footer_text = core::mail::build_vokmar_footer_plain("https://wait.example/list");
  // The expected bodies come from the same builders, so these two comparisons check the arguments
  // passed on, not the markup. The searches below look at the content itself.
  EXPECT_EQ(r.body_html, core::mail::build_compose_html("", mail.body_plain, mail.signature_html,
                                                        std::string_view("en-GB"), footer_html));
  EXPECT_EQ(r.body_plain,
            std::optional<std::string>(core::mail::build_email_plain(mail.body_plain, "Firma Op", "", footer_text)));
  EXPECT_NE(r.body_html.find("<b>Op</b>"), std::string::npos);
  EXPECT_NE(r.body_html.find("https://wait.example/list"), std::string::npos);
  EXPECT_NE(r.body_plain->find("https://wait.example/list"), std::string::npos);

  mail.footer_link.reset();
  const core::mail::SendRequest off = send_request_for(mail);
  EXPECT_EQ(off.body_html.find("https://wait.example/list"), std::string::npos);
  // Without a footer the plain part ends with the signature, parted from the body by one empty
  // line.
  EXPECT_EQ(off.body_plain, std::optional<std::string>("Buongiorno\nA presto\n\nFirma Op"));
}

// While a send is held open by the transport, an identical request is refused with 409 and a
// different one goes through; once it has ended, the same request sends again.
TEST_F(ComposeSendTest, AnIdenticalRequestWhileOneIsInProgressIsRefused) {
  asio::io_context ctx;
  // Set to the largest time point, so it does not expire during the test and the wait ends when
  // the test cancels it.
  asio::steady_timer gate(ctx, asio::steady_timer::time_point::max());
  bool held = false;
  port_.before_answer = [&]() -> asio::awaitable<void> {
    if (held) co_return;  // only the first send is held
    held = true;
    boost::system::error_code ec;
    // Redirecting the error keeps the cancellation from throwing, so the held send goes on to its
    // outcome and succeeds.
    co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  ScopeReader reader = [] { return std::optional<std::string>(); };
  // Each optional is set by a completion handler, so the test can step the loop until a result is
  // there.
  std::optional<json::object> first;
  std::optional<std::pair<unsigned, std::string>> second;
  asio::co_spawn(ctx, compose_send(valid_request(), reader, port_, in_flight_),
                 [&](std::exception_ptr e, json::object answer) {
                   if (!e) first = std::move(answer);
                 });
  while (!held) ctx.run_one();

  // The first send now waits inside the transport and holds its ticket. The twin differs from it
  // in spacing, letter case and language, and must still count as identical.
  ComposeSendRequest twin = valid_request();
  twin.to_email = "  LUCIA.BIANCHI@cliente.it";  // the same recipient once normalised
  twin.subject = std::string(SUBJECT_CANARY) + "  ";
  twin.lang = "en";  // the language is not part of what makes two sends identical
  asio::co_spawn(ctx, compose_send(twin, reader, port_, in_flight_), [&](std::exception_ptr e, json::object) {
    try {
      if (e) std::rethrow_exception(e);
      // Also ends the wait loop, so a twin that got through shows as a mismatch with 409.
      second = {0, ""};
    } catch (const http::HttpError& err) {
      second = {err.status(), std::string(err.detail().as_string())};
    }
  });
  while (!second) ctx.run_one();
  EXPECT_EQ(*second, (std::pair<unsigned, std::string>{409, SEND_IN_PROGRESS}));

  // Another plain body makes another send, which gets its own ticket. It is not held, since held
  // is already true.
  ComposeSendRequest other_body = valid_request();
  other_body.body_plain = "Un altro testo";
  std::optional<json::object> third;
  asio::co_spawn(ctx, compose_send(other_body, reader, port_, in_flight_),
                 [&](std::exception_ptr e, json::object answer) {
                   if (!e) third = std::move(answer);
                 });
  while (!third) ctx.run_one();

  gate.cancel();
  // Runs until no work is left, so the first send has completed before it is checked.
  ctx.run();
  ASSERT_TRUE(first.has_value());
  // The first send and the one with the other body; the refused twin did not reach the transport.
  EXPECT_EQ(port_.sent.size(), 2u);
  EXPECT_EQ(in_flight_.size(), 0u);

  // The same request as the first, accepted now that its ticket is released. The hook is still
  // installed but returns at once.
  EXPECT_EQ(send(valid_request()).at("success"), true);
  EXPECT_EQ(port_.sent.size(), 3u);
}

}  // namespace
}  // namespace vokmar::composer
