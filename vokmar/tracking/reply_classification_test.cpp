// Reply classification: the patterns against Python's re on a shared table, every step of the
// decision order, the search for a report's failed recipient, and real-world-shaped messages.

#include "vokmar/tracking/reply_classification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "vokmar/core/mail/reply_preview.h"

namespace vokmar::tracking {
namespace {

namespace json = boost::json;
using core::text::regex::Regex;

// The build must define VOKMAR_SOURCE_ROOT as something a path can be made from; with an absolute
// root the tests can be started from any directory.
const std::filesystem::path kDataDir = std::filesystem::path(VOKMAR_SOURCE_ROOT) / "tests" / "data" / "replies";

// Binary mode keeps CRLF line ends as they are in the file. A file that cannot be opened gives an
// empty text and no error here; the JSON parser then throws on it, and the message test asserts
// that what it read is not empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The whole matched text, or none. `at_start` chooses between the two ways the classifier uses a
// pattern: match(), which must begin at the first character, and search(), which may begin
// anywhere. A RegexLimitError is not caught here, so a pattern that gives up on a table text fails
// the test instead of passing as no match.
std::optional<std::string> first_match(const Regex& re, std::string_view text, bool at_start) {
  auto m = at_start ? re.match(text) : re.search(text);
  if (!m) return std::nullopt;
  return std::string(m->group(0));
}

// tests/data/replies/pattern_table.json holds what python3's re found with the same patterns
// (make_pattern_table.py writes it).
TEST(ReplyPatterns, AgreeWithPythonOnTheSharedTable) {
  // Each row has a "text", one column per pattern with the expected match or null, and the
  // expected results of _normalize_ws and _strip_quoted_text for the same text.
  const json::value table = json::parse(read_file(kDataDir / "pattern_table.json"));
  // The names double as column keys of the table. row.at() throws for a missing key, so a pattern
  // added here needs its column in every row. The delay-warning and recipient patterns are not
  // compared here; the tests further down reach them through classify_reply and
  // _extract_bounced_recipient.
  const std::pair<const char*, const Regex*> searched[] = {
      {"bounce", &reply_patterns::bounce()},
      {"fallback_email", &reply_patterns::fallback_email()},
      {"quote_header", &reply_patterns::quote_header()},
      {"opt_out", &reply_patterns::opt_out()},
      {"auto_reply_subject", &reply_patterns::auto_reply_subject()},
      {"auto_reply_body", &reply_patterns::auto_reply_body()},
  };
  // A table cut short would let the loop pass while checking little or nothing, so the test stops
  // here unless there are at least 101 rows.
  ASSERT_GT(table.as_array().size(), 100u);
  for (const json::value& row_value : table.as_array()) {
    const json::object& row = row_value.as_object();
    const std::string text(row.at("text").as_string());
    for (const auto& [name, re] : searched) {
      const json::value& want = row.at(name);
      const std::optional<std::string> got = first_match(*re, text, false);
      if (want.is_null())
        EXPECT_FALSE(got) << name << " on " << text << " found " << *got;
      else
        EXPECT_EQ(got.value_or("<none>"), std::string(want.as_string())) << name << " on " << text;
    }
    const json::value& exact = row.at("opt_out_exact");
    // Matched from the start, as the classifier does through matches_at_start. The pattern sees
    // the raw table text here, while the classifier gives it normalised text.
    const auto got_exact = first_match(reply_patterns::opt_out_exact(), text, true);
    EXPECT_EQ(got_exact.value_or("<none>"), exact.is_null() ? "<none>" : std::string(exact.as_string())) << text;
    // Both helpers run on the raw text of every row, independently of each other; the classifier
    // chains them, stripping quotes first.
    EXPECT_EQ(_normalize_ws(text), std::string(row.at("normalize_ws").as_string())) << text;
    EXPECT_EQ(_strip_quoted_text(text), std::string(row.at("strip_quoted").as_string())) << text;
  }
}

// Runs without signals, so sender, wording and footer alone decide. Rows whose text satisfies two
// steps pin down the order: "unsubscribe" from MAILER-DAEMON is a bounce, and "Please remove me
// from your list" under the subject "Risposta automatica" is an opt-out. Swapping two steps in
// classify_reply should show up in such rows.
TEST(ReplyClassification, DecisionOrderAndEdgeCases) {
  // Twelve words, above the minimum of four, and it contains "opt-out", which is an opt-out phrase
  // itself. Any row that pastes it back unquoted would therefore come out as opted_out if the
  // subtraction failed.
  const std::optional<std::string> long_footer =
      "Se non vuole più ricevere nostre email risponda opt-out a questo messaggio.";
  struct Case {
    const char* name;
    std::string subject;
    std::string body;
    std::string from;
    std::optional<std::string> footer;
    // A view is enough, since the outcomes are constants that live as long as the program.
    std::string_view want;
  };
  // Several rows turn on a detail. "Re: stop" is a reply because the exact pattern allows nothing
  // but blanks before the word. The quoted footer goes with its ">" line before any subtraction,
  // and the Italian attribution line ends the text because it has digits before "ha scritto:". In
  // the re-wrapped footer, the no-break space, tab, line break and capitals normalise to the same
  // text as the footer. With the footer twice, both copies must go and only "ok" is left to scan.
  const Case cases[] = {
      // 1. the sender
      {"mailer-daemon asking to unsubscribe", "unsubscribe", "please unsubscribe me", "MAILER-DAEMON@mx.example.org",
       std::nullopt, REPLY_BOUNCED},
      {"display-name form", "x", "", "Mail Delivery Subsystem <mailer-daemon@googlemail.com>", std::nullopt,
       REPLY_BOUNCED},
      {"postmaster-notify", "", "", "postmaster-notify@example.org", std::nullopt, REPLY_BOUNCED},
      {"bounces-mailer-daemon", "", "", "bounces-mailer-daemon@example.org", std::nullopt, REPLY_BOUNCED},
      {"display name alone is no mail system", "", "", "Mail Delivery Subsystem", std::nullopt, REPLY_REPLIED},
      // 2. the wording
      {"Undeliverable subject", "Undeliverable: Proposta", "", "anna@example.org", std::nullopt, REPLY_BOUNCED},
      {"bounced is not bounce", "Re: x", "your mail bounced back", "anna@example.org", std::nullopt, REPLY_REPLIED},
      {"delivery failed across a line", "x", "delivery\nfailed", "anna@example.org", std::nullopt, REPLY_REPLIED},
      {"delivery-failed", "x", "delivery-failed", "anna@example.org", std::nullopt, REPLY_BOUNCED},
      {"delivery_failed", "x", "delivery_failed", "anna@example.org", std::nullopt, REPLY_BOUNCED},
      {"wording in the quoted part", "Re: x", "ok\n> Delivery failed", "anna@example.org", std::nullopt,
       REPLY_BOUNCED},
      // 6./7. opt-out
      {"bare stop", "Re: x", "stop", "a@b.it", std::nullopt, REPLY_OPTED_OUT},
      {"STOP with marks and blanks", "Re: x", "  STOP !!!  ", "a@b.it", std::nullopt, REPLY_OPTED_OUT},
      {"basta...", "Re: x", "Basta...", "a@b.it", std::nullopt, REPLY_OPTED_OUT},
      {"stop grazie", "Re: x", "stop grazie", "a@b.it", std::nullopt, REPLY_REPLIED},
      {"stop, grazie", "Re: x", "stop, grazie", "a@b.it", std::nullopt, REPLY_REPLIED},
      {"subject stop", " Stop! ", "Vorrei sapere i prezzi", "a@b.it", std::nullopt, REPLY_OPTED_OUT},
      {"subject Re: stop", "Re: stop", "Vorrei sapere i prezzi", "a@b.it", std::nullopt, REPLY_REPLIED},
      {"subject unsubscribe, empty body", "unsubscribe", "", "a@b.it", std::nullopt, REPLY_OPTED_OUT},
      {"yes above a quoted footer", "Re: x", "Sì, volentieri\n> Rispondi opt-out per non ricevere altro",
       "a@b.it", long_footer, REPLY_REPLIED},
      {"attribution line then the quoted mail", "Re: x",
       "Va bene\n\nIl giorno 5 mar 2025, alle ore 10:20, Giulia <g@studio.it> ha scritto:\nRispondi opt-out", "a@b.it",
       std::nullopt, REPLY_REPLIED},
      {"footer pasted back, four words or more", "Re: x",
       "Grazie!\nSe non vuole più ricevere nostre email risponda opt-out a questo messaggio.", "a@b.it", long_footer,
       REPLY_REPLIED},
      {"footer of one word is never subtracted", "Re: x", "Grazie!\nopt-out", "a@b.it", std::string("opt-out"),
       REPLY_OPTED_OUT},
      {"footer re-wrapped, no-break spaces, capitals", "Re: x",
       "Grazie!\nSE NON vuole\u00a0più ricevere nostre\n  email risponda opt-out a\tquesto messaggio.", "a@b.it",
       long_footer, REPLY_REPLIED},
      {"footer twice", "Re: x",
       "Se non vuole più ricevere nostre email risponda opt-out a questo messaggio. ok "
       "Se non vuole più ricevere nostre email risponda opt-out a questo messaggio.",
       "a@b.it", long_footer, REPLY_REPLIED},
      {"bare keyword with a longer footer", "Re: x", "opt-out", "a@b.it", long_footer, REPLY_OPTED_OUT},
      {"footer in the subject", "Se non vuole più ricevere nostre email risponda opt-out a questo messaggio.", "ok",
       "a@b.it", long_footer, REPLY_REPLIED},
      {"non desidero più ricevere", "Re: x", "Non desidero PIÙ ricevere queste mail", "a@b.it", std::nullopt,
       REPLY_OPTED_OUT},
      // 8. automatic replies
      {"Risposta automatica", "Risposta automatica: Proposta", "Sono fuori", "a@b.it", std::nullopt,
       REPLY_AUTO_REPLIED},
      {"out of office asking removal", "Risposta automatica: Proposta", "Please remove me from your list",
       "a@b.it", std::nullopt, REPLY_OPTED_OUT},
      {"OOO subject", "OOO until Monday", "", "a@b.it", std::nullopt, REPLY_AUTO_REPLIED},
      {"ooo in the body only", "Re: x", "ooo", "a@b.it", std::nullopt, REPLY_REPLIED},
      {"curly apostrophe", "Re: x", "I’m currently out of the office", "a@b.it", std::nullopt, REPLY_AUTO_REPLIED},
      {"I am currently on leave", "Re: x", "I am currently on leave", "a@b.it", std::nullopt, REPLY_AUTO_REPLIED},
      {"phrase only in the quoted part", "Re: x", "ok\n> fuori ufficio", "a@b.it", std::nullopt, REPLY_AUTO_REPLIED},
      {"accented capital", "Re: x", "NON SARÒ RAGGIUNGIBILE", "a@b.it", std::nullopt, REPLY_AUTO_REPLIED},
      // 9.
      {"empty", "", "", "a@b.it", std::nullopt, REPLY_REPLIED},
  };
  // EXPECT and not ASSERT, so one run lists every row that is wrong, each by its name.
  for (const Case& c : cases)
    EXPECT_EQ(_classify_message(c.subject, c.body, c.from, c.footer), c.want) << c.name;
}

// What the headers and report parts say: delay warnings change nothing, a report of a failure is
// a bounce whatever its sender, an automatic-answer header an automatic reply after the opt-outs.
TEST(ReplyClassification, HeadersAndReportParts) {
  using core::mail::ReportRecipient;
  // The values are given in order, with the Action second and the Status third. Upper-case
  // variants check that the Action is compared without regard to case.
  const ReportRecipient failed{"anna@cliente.it", "failed", "5.1.1"};
  const ReportRecipient failed_upper{"anna@cliente.it", "FAILED", ""};
  // The Action must win here: judged by its Status alone, this block would be a mere delay.
  const ReportRecipient failed_4xx{"anna@cliente.it", "failed", "4.4.7"};
  const ReportRecipient delayed{"anna@cliente.it", "delayed", "4.4.1"};
  const ReportRecipient delayed_upper{"bruno@cliente.it", "DELAYED", ""};
  // No Action, so the Status decides: the leading 4 makes this block a delay, and the 5 of the
  // next one a failure.
  const ReportRecipient status_4xx{"anna@cliente.it", "", "4.2.2"};
  const ReportRecipient status_5xx{"anna@cliente.it", "", "5.2.2"};
  // The one block of success; a report holding only this must fall through to the text steps.
  const ReportRecipient delivered{"anna@cliente.it", "delivered", "2.0.0"};
  // The same empty signals that _classify_message passes on.
  const ReplySignals none;
  // Filled by position: no delivery-status part, no recipient blocks, an automatic-answer header.
  // A change to the order of the fields of ReplySignals has to be followed here and in the rows
  // below.
  const ReplySignals auto_header{false, {}, true};
  struct Case {
    const char* name;
    std::string subject;
    std::string body;
    std::string from;
    ReplySignals signals;
    // No value means a delay warning, for which classify_reply gives no outcome at all.
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      // delay warnings, before the mail-system sender
      {"delay warning from a mail system", "Warning: message delayed", "THIS IS A WARNING ONLY", "MAILER-DAEMON@mx.org",
       {true, {delayed}, false}, std::nullopt},
      {"every recipient delayed, any case", "Delivery Status Notification (Delay)", "", "postmaster@mx.org",
       {true, {delayed, delayed_upper}, false}, std::nullopt},
      {"no Action and a 4.x.x status", "Delayed Mail", "", "MAILER-DAEMON@mx.org", {true, {status_4xx}, false},
       std::nullopt},
      {"text-only warning from a mail system", "Warning: message 14jRTi delayed 24 hours",
       "A message that you sent has not yet been delivered to all its recipients", "Mailer-Daemon@pop3.example",
       none, std::nullopt},
      {"THIS IS A WARNING MESSAGE ONLY", "Delivery Status Notification (Delay)", "THIS IS A WARNING MESSAGE ONLY.",
       "mailer-daemon@googlemail.com", none, std::nullopt},
      {"warning wording from a person is an answer", "Re: x", "This is just a warning: prices rise", "anna@b.it",
       none, REPLY_REPLIED},
      {"text-only failure from a mail system", "failure notice", "Sorry, no mailbox here by that name.",
       "MAILER-DAEMON@mx.org", none, REPLY_BOUNCED},
      {"a report without recipient blocks", "Notification", "Utilisateur inconnu", "", {true, {}, false},
       REPLY_BOUNCED},
      {"one delayed, one failed", "Undelivered", "", "MAILER-DAEMON@mx.org", {true, {delayed, failed}, false},
       REPLY_BOUNCED},
      {"failed with a 4.x.x status", "x", "", "anna@cliente.it", {true, {failed_4xx}, false}, REPLY_BOUNCED},
      // a report of a failure, whatever its sender
      {"MDaemon sender", "Permanent Delivery Failure", "", "MDaemon@mail.cliente.it", none, REPLY_BOUNCED},
      {"Mail.Delivery.System sender", "x", "", "Mail.Delivery.System@mail.cliente.it", none, REPLY_BOUNCED},
      {"empty address after a display name", "Nachricht", "Ihre Nachricht", "", {true, {failed}, false},
       REPLY_BOUNCED},
      {"Action FAILED, no From", "Notification", "", "", {true, {failed_upper}, false}, REPLY_BOUNCED},
      {"no Action and a 5.x.x status", "Notification", "", "relay@cliente.it", {true, {status_5xx}, false},
       REPLY_BOUNCED},
      {"a delivered report is no bounce", "Delivered", "ok", "relay@cliente.it", {true, {delivered}, false},
       REPLY_REPLIED},
      // automatic-answer headers, after the bounce and opt-out steps
      {"Abwesenheitsnotiz", "Abwesenheitsnotiz: Angebot", "Ich bin bis Montag nicht erreichbar", "hans@beispiel.de",
       auto_header, REPLY_AUTO_REPLIED},
      {"Automatische Antwort", "Automatische Antwort: Angebot", "Danke", "hans@beispiel.de", auto_header,
       REPLY_AUTO_REPLIED},
      {"Réponse automatique", "Réponse automatique: Offre", "Je suis absent", "jean@exemple.fr", auto_header,
       REPLY_AUTO_REPLIED},
      {"annual leave", "Re: Proposal", "I am on annual leave until 3 March", "anna@example.org", auto_header,
       REPLY_AUTO_REPLIED},
      {"away from the office", "Re: Proposal", "I am away from the office", "anna@example.org", auto_header,
       REPLY_AUTO_REPLIED},
      {"congedo", "Re: Proposta", "Sono in congedo fino al 10", "anna@esempio.it", auto_header, REPLY_AUTO_REPLIED},
      {"the header without wording, no header", "Re: Proposal", "I am away from the office", "anna@example.org", none,
       REPLY_REPLIED},
      {"an opt-out before the header", "Automatische Antwort", "Please take me off your list", "hans@beispiel.de",
       auto_header, REPLY_OPTED_OUT},
      {"a bounce before the header", "Undeliverable: x", "", "anna@example.org", auto_header, REPLY_BOUNCED},
      // wider opt-out wordings
      {"non contattarmi più", "Re: Proposta", "Vi prego di non contattarmi più, non siamo interessati.",
       "anna@esempio.it", none, REPLY_OPTED_OUT},
      {"take me off your list", "Re: Proposal", "Not interested. Please take me off your list.", "anna@example.org",
       none, REPLY_OPTED_OUT},
      {"do not contact us again", "Re: Proposal", "Please do not contact us again.", "anna@example.org", none,
       REPLY_OPTED_OUT},
      {"toglietemi dalla lista", "Re: Proposta", "Toglietemi dalla lista, grazie", "anna@esempio.it", none,
       REPLY_OPTED_OUT},
      {"non contattateci più", "Re: Proposta", "Non contattateci più", "anna@esempio.it", none, REPLY_OPTED_OUT},
      {"do not contact me at this number", "Re: Proposal", "Do not contact me before Monday", "anna@example.org", none,
       REPLY_REPLIED},
  };
  // Comparing optionals makes a missing outcome equal only to an expected missing one, so a delay
  // warning cannot pass for a reply or the reverse.
  for (const Case& c : cases)
    EXPECT_EQ(classify_reply(c.subject, c.body, c.from, std::nullopt, c.signals), c.want) << c.name;
  // The quoted footer still does not count.
  const std::optional<std::string> footer = "Se non desidera altre mail, scriva: toglietemi dalla lista.";
  // The second line of the body is the footer itself, nine words long. Left in, its "toglietemi
  // dalla lista" would match the opt-out pattern; once it is subtracted only "sì, grazie" remains.
  EXPECT_EQ(classify_reply("Re: x", "Sì, grazie\nSe non desidera altre mail, scriva: toglietemi dalla lista.", "a@b.it",
                           footer, none),
            REPLY_REPLIED);
}

TEST(ReplyClassification, StripQuotedText) {
  // Blanks before ">" do not hide a quoted line, a ">" inside a line is ordinary text, and the
  // empty line between two paragraphs survives.
  EXPECT_EQ(_strip_quoted_text("new\n   > quoted\nnew > kept\n\nlast"), "new\nnew > kept\n\nlast");
  // The pair fixes what a sender header is: with an address the line and all below it go, without
  // one nothing is cut.
  EXPECT_EQ(_strip_quoted_text("ok\nFrom: Mario <m@x.it>\nlost"), "ok");
  EXPECT_EQ(_strip_quoted_text("ok\nFrom: Mario\nkept"), "ok\nFrom: Mario\nkept");
  EXPECT_EQ(_strip_quoted_text(""), "");
  // CRLF and the Unicode line separator both end a line and come back as "\n", while the line
  // break at the very end leaves no empty last line.
  EXPECT_EQ(_strip_quoted_text("a\r\nb\u2028c\n"), "a\nb\nc");
  // The no-break space counts as white space like the tab and CRLF, and "ß" folds to "ss", which
  // plain lower-casing would not do.
  EXPECT_EQ(_normalize_ws("\tGroße\u00a0Straße\r\n  Ende "), "grosse strasse ende");
}

// The classifier leans on this check three times: for whose warning wording counts, for which
// answers are bounces at once, and for which addresses are never a failed recipient. A name
// accepted too widely would turn people's replies into bounces and hide failed addresses.
TEST(ReplyClassification, BounceSender) {
  EXPECT_TRUE(_is_bounce_sender("MAILER-DAEMON@x.org"));
  EXPECT_TRUE(_is_bounce_sender("mail.daemon@x.org"));
  EXPECT_FALSE(_is_bounce_sender("mailxdaemon@x.org"));  // the dot is literal
  EXPECT_TRUE(_is_bounce_sender("postmaster"));          // no at sign: the whole text
  EXPECT_FALSE(_is_bounce_sender("anna@postmaster.org"));  // only before the at sign
  // A report without a sender is therefore no bounce by this check; it needs its delivery-status
  // part or its wording.
  EXPECT_FALSE(_is_bounce_sender(""));
  EXPECT_TRUE(_is_bounce_sender("MDaemon@mail.example.org"));
  EXPECT_TRUE(_is_bounce_sender("Mail.Delivery.System@example.org"));
}

// The failed recipient of a report: labels at a line's start, the report's own labels first,
// never the polled mailbox or a mail system.
TEST(ReplyClassification, BouncedRecipient) {
  const std::string own = "Giulia@Studio.it";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Final-Recipient in mixed case", "Final-Recipient: rfc822; Anna.Rossi@Cliente.IT\n", "anna.rossi@cliente.it"},
      {"no label: first address", "could not deliver to <anna@cliente.it> sorry", "anna@cliente.it"},
      {"no address", "delivery failed", std::nullopt},
      {"empty", "", std::nullopt},
      {"Delivered-To before Final-Recipient",
       "Delivered-To: giulia@studio.it\nFinal-Recipient: rfc822; anna@cliente.it\n", "anna@cliente.it"},
      {"Delivered-To of another mailbox is no label",
       "Delivered-To: ops@studio.it\nReply-To: info@studio.it\nTo: anna@cliente.it\n", "anna@cliente.it"},
      {"copied To before the report's label",
       "To: someone@cliente.it\n\nOriginal-Recipient: rfc822;anna@cliente.it\n", "anna@cliente.it"},
      {"blanks before a label", "   \tFinal-Recipient:rfc822;<anna@cliente.it>", "anna@cliente.it"},
      {"label inside a line", "see Final-Recipient: rfc822; anna@cliente.it", "anna@cliente.it"},  // by fallback
      {"own mailbox skipped", "To: GIULIA@studio.it\nTo: anna@cliente.it\n", "anna@cliente.it"},
      {"mail system skipped", "Final-Recipient: rfc822; postmaster@cliente.it\nTo: anna@cliente.it",
       "anna@cliente.it"},
      {"fallback skips own and mail systems",
       "From MAILER-DAEMON@mx.studio.it for giulia@studio.it: anna@cliente.it failed", "anna@cliente.it"},
      {"only own and mail systems", "To: giulia@studio.it\nmailer-daemon@mx.studio.it", std::nullopt},
      {"Original-To", "Original-To: anna@cliente.it", "anna@cliente.it"},
      {"CRLF lines", "x\r\n  To: <anna@cliente.it>\r\n", "anna@cliente.it"},
  };
  for (const Case& c : cases) EXPECT_EQ(_extract_bounced_recipient(c.body, own), c.want) << c.name;
  // Shows what the parameter does: without it the polled mailbox is a candidate like any other, so
  // a caller that omits it can get its own address back.
  EXPECT_EQ(_extract_bounced_recipient("To: giulia@studio.it"), "giulia@studio.it");  // no own address given
}

// Messages in the shapes real mail systems and clients write, read as the reply check reads them.
TEST(ReplyClassification, RealWorldShapedMessages) {
  // Holds the polled address, the campaign footer and, for each message, its file, its expected
  // class and its expected recipient or null. The object is kept by value because the parsed
  // document it comes from is a temporary.
  const json::object expected = json::parse(read_file(kDataDir / "messages" / "expected.json")).as_object();
  const std::string own(expected.at("own_address").as_string());
  const std::string footer(expected.at("footer").as_string());
  for (const json::value& v : expected.at("messages").as_array()) {
    const json::object& m = v.as_object();
    const std::string file(m.at("file").as_string());
    const std::string raw = read_file(kDataDir / "messages" / file);
    // A missing or misnamed file reads as an empty text; the test ends here, naming it, instead of
    // comparing the outcome of an empty message.
    ASSERT_FALSE(raw.empty()) << file;
    // Subject, sender and body come out of the raw message through the mail parsers, so a failure
    // below can lie in the parsing as well as in the classification; the body is printed to tell
    // the two apart.
    const core::mail::ReplyHeaders headers = core::mail::parse_reply_headers(raw);
    const std::string body = core::mail::_extract_text_body(raw);
    EXPECT_EQ(_classify_message(headers.subject, body, headers.from_email, footer), m.at("class").as_string())
        << file << "\n" << body;
    std::optional<std::string> recipient;
    // Only a mail-system sender has its body searched. For other messages the recipient stays
    // empty, so the expected value must be null even when the text contains addresses.
    if (_is_bounce_sender(headers.from_email)) recipient = _extract_bounced_recipient(body, own);
    const json::value& want = m.at("recipient");
    EXPECT_EQ(recipient.value_or("<none>"), want.is_null() ? "<none>" : std::string(want.as_string())) << file;
  }
}

}  // namespace
}  // namespace vokmar::tracking
