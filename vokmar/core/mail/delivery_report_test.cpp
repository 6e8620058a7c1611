// Delivery reports as the common mail servers write them (after RFC 3464, RFC 6522 and the servers'
// own documentation): the recipient blocks, the returned message's id, the wrappers.

#include "vokmar/core/mail/delivery_report.h"

#include <gtest/gtest.h>

namespace vokmar::core::mail {
namespace {

// Puts a CR before every LF without looking at what stands there already, so the input must hold
// bare LFs only: "a\nb" becomes "a\r\nb", but "a\r\nb" would become "a\r\r\nb".
std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A multipart/report around a human part, the delivery-status part and the returned part.
std::string report(std::string_view from, std::string_view human, std::string_view status,
                   std::string_view returned_type, std::string_view returned) {
  // The boundary is fixed to BOUND, so no argument may hold a line that starts with "--BOUND". The
  // line break written before each boundary belongs to the boundary under MIME rules; a status
  // text that ends in its own "\n" therefore keeps its last field terminated.
  std::string m = "From: " + std::string(from) +
                  "\nTo: giulia@studio.example\nSubject: Undelivered Mail Returned to Sender\n"
                  "MIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status;\n"
                  "\tboundary=\"BOUND\"\n\n--BOUND\nContent-Type: text/plain; charset=us-ascii\n\n" +
                  std::string(human) + "\n--BOUND\nContent-Type: message/delivery-status\n\n" + std::string(status) +
                  "\n--BOUND\nContent-Type: " + std::string(returned_type) + "\n\n" + std::string(returned) +
                  "\n--BOUND--\n";
  return crlf(m);
}

// A whole small message: header fields, an empty line, then a body, as a message/rfc822 part must
// hold. It is written with bare LFs because report() converts them, and its id keeps the angle
// brackets, which the expected results keep too.
const char* kReturned =
    "Message-ID: <sent-1@studio.example>\nFrom: giulia@studio.example\nTo: anna@cliente.example\nSubject: Proposta\n\nCiao";

// Each case starts its status text with a per-message block (Reporting-MTA and the like) that
// names no recipient, so the expected list also proves that this block is left out.
TEST(DeliveryReport, CommonServersShapes) {
  struct Case {
    // Printed with a failure, since the comparisons alone would not tell which server's shape
    // broke.
    const char* name;
    std::string message;
    std::vector<ReportRecipient> recipients;
    std::optional<std::string> returned_id;
  };
  // The cases differ where servers differ: fields in another order, a recipient folded onto the
  // next line, upper-case addresses and actions, an address in angle brackets, two blocks in one
  // part, and a block with only Original-Recipient and no Action, which must come out with an
  // empty action.
  const Case cases[] = {
      {"postfix",
       report("MAILER-DAEMON@mx.studio.example (Mail Delivery System)",
              "This is the mail system at host mx.studio.example.\n\nI'm sorry to have to inform you...",
              "Reporting-MTA: dns; mx.studio.example\nX-Postfix-Queue-ID: 4F1C2\nArrival-Date: Mon, 3 Mar 2025\n\n"
              "Final-Recipient: rfc822; anna@cliente.example\nOriginal-Recipient: rfc822;anna@cliente.example\n"
              "Action: failed\nStatus: 5.1.1\nRemote-MTA: dns; mx.cliente.example\n"
              "Diagnostic-Code: smtp; 550 5.1.1 <anna@cliente.example>: Recipient address rejected:\n"
              "    User unknown in virtual mailbox table\n",
              "message/rfc822", kReturned),
       {{"anna@cliente.example", "failed", "5.1.1"}},
       "<sent-1@studio.example>"},
      {"exim, headers only, folded recipient",
       report("Mail Delivery System <Mailer-Daemon@mx.studio.example>",
              "This message was created automatically by mail delivery software.",
              "Reporting-MTA: dns; mx.studio.example\n\nAction: failed\nFinal-Recipient: rfc822;\n"
              " ANNA@Cliente.Example\nStatus: 5.0.0\n",
              "text/rfc822-headers", "Message-Id: <sent-2@studio.example>\nSubject: Proposta\n"),
       {{"anna@cliente.example", "failed", "5.0.0"}},
       "<sent-2@studio.example>"},
      {"sendmail, two recipients, delay warning",
       report("Mail Delivery Subsystem <MAILER-DAEMON@mx.studio.example>",
              "    **********************************************\n    **      THIS IS A WARNING MESSAGE ONLY      **",
              "Reporting-MTA: dns; mx.studio.example\nArrival-Date: Mon, 3 Mar 2025 10:00:00 +0100\n\n"
              "Final-Recipient: RFC822; anna@cliente.example\nAction: delayed\nStatus: 4.4.7\n"
              "Will-Retry-Until: Fri, 7 Mar 2025\n\nFinal-Recipient: RFC822; <bruno@cliente.example>\n"
              "Action: Delayed\nStatus: 4.4.7\n",
              "text/rfc822-headers", "Message-ID: <sent-3@studio.example>\n"),
       {{"anna@cliente.example", "delayed", "4.4.7"}, {"bruno@cliente.example", "delayed", "4.4.7"}},
       "<sent-3@studio.example>"},
      {"exchange, original recipient only, no Action",
       report("postmaster@cliente.example", "Delivery has failed to these recipients or groups:",
              "Reporting-MTA: dns;EX01.cliente.example\nReceived-From-MTA: dns;EX02\n\n"
              "Original-Recipient: rfc822;anna@cliente.example\nStatus: 5.1.10\n"
              "Diagnostic-Code: smtp;550 5.1.10 RESOLVER.ADR.RecipientNotFound\n",
              "message/rfc822", kReturned),
       {{"anna@cliente.example", "", "5.1.10"}},
       "<sent-1@studio.example>"},
  };
  for (const Case& c : cases) {
    // One call per case; the EXPECT checks below do not stop the test, so a failure in one shape
    // still lets the others run.
    const DeliveryReport r = read_delivery_report(c.message);
    EXPECT_TRUE(r.delivery_status) << c.name;
    // Compares through the defaulted operator==, so the number of blocks, their order and all
    // three fields have to match.
    EXPECT_EQ(r.recipients, c.recipients) << c.name;
    EXPECT_EQ(r.returned_message_id, c.returned_id) << c.name;
  }
}

TEST(DeliveryReport, WrappersAndOtherMessages) {
  // The whole report inside a message/rfc822 part after a disclaimer.
  std::string inner = report("MAILER-DAEMON@mx.example", "failed",
                                   "Reporting-MTA: dns; mx\n\nFinal-Recipient: rfc822; anna\nAction: failed\n",
                                   "text/rfc822-headers", "Message-ID: <sent-9@studio.example>\n");
  // report() has already added CRs, and crlf() runs over the whole wrapped text below. Without
  // this step each inner line would end in "\r\r\n".
  std::erase(inner, '\r');
  // The outer boundary W differs from the inner BOUND, so the outer split does not cut the report
  // apart.
  const std::string wrapped = crlf(
      "From: relay@cliente.example\nSubject: Fwd\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=W\n\n"
      "--W\nContent-Type: text/plain\n\nThis e-mail is confidential.\n--W\nContent-Type: message/rfc822\n\n" +
      inner + "\n--W--\n");
  const DeliveryReport r = read_delivery_report(wrapped);
  // The status part sits below the message/rfc822 part, not among the outer message's own parts,
  // so this holds only if the reader goes one level down.
  EXPECT_TRUE(r.delivery_status);
  EXPECT_EQ(r.recipients, (std::vector<ReportRecipient>{{"anna", "failed", ""}}));  // no domain: stays unfound
  // The outer message has no Message-ID of its own; the id comes from the text/rfc822-headers part
  // next to the inner status part.
  EXPECT_EQ(r.returned_message_id, "<sent-9@studio.example>");

  // A read receipt is no delivery report; nor is a plain answer or nothing at all.
  const std::string receipt = crlf(
      "From: anna@cliente.example\nSubject: Read: Proposta\nContent-Type: multipart/report; "
      "report-type=disposition-notification; boundary=R\n\n--R\nContent-Type: text/plain\n\nRead.\n--R\n"
      "Content-Type: message/disposition-notification\n\nFinal-Recipient: rfc822; anna@cliente.example\n"
      "Disposition: manual-action/MDN-sent-manually; displayed\n--R--\n");
  // The receipt is a multipart/report and even has a Final-Recipient field, so neither of these
  // may be enough: the part type has to be message/delivery-status. DeliveryReport{} means the
  // flag false, no recipients and no id.
  EXPECT_EQ(read_delivery_report(receipt), DeliveryReport{});
  EXPECT_EQ(read_delivery_report("From: a@b.example\nSubject: hi\n\nhello\n"), DeliveryReport{});
  // Empty input has to give the default report as well, not an exception, which would fail the
  // test.
  EXPECT_EQ(read_delivery_report(""), DeliveryReport{});
  EXPECT_EQ(read_delivery_report("\x01\xff--\r\n\r\n"), DeliveryReport{});
}

// Each row fills one or two of the three headers, which shows what each one decides by itself and
// what happens when they disagree.
TEST(DeliveryReport, HeadersThatMarkAutomaticAnswers) {
  using O = std::optional<std::string>;
  struct Case {
    O auto_submitted, x_autoreply, precedence;
    bool want;
  };
  // "no" counts as a manual answer whatever its case or surrounding blanks, and other values count
  // as automatic, parameters included. X-Autoreply wins over an Auto-Submitted of "no". For
  // Precedence only "auto_reply" counts, again without regard to case or blanks, so "bulk" gives
  // false.
  const Case cases[] = {
      {"auto-replied", {}, {}, true},       {"Auto-Generated; owner-email=x", {}, {}, true},
      {" No ", {}, {}, false},              {"no", "yes", {}, true},
      {{}, {}, "auto_reply", true},         {{}, {}, " AUTO_REPLY", true},
      {{}, {}, "bulk", false},              {{}, {}, {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(marks_auto_reply(c.auto_submitted, c.x_autoreply, c.precedence), c.want)
        << c.auto_submitted.value_or("-") << c.precedence.value_or("-");
}

}  // namespace
}  // namespace vokmar::core::mail
