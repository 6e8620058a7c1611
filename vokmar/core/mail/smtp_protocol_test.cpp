/*
 * Checks the SMTP helpers with tables of input and expected output, mostly one test per function
 * and no server involved. The last test builds a real message with build_mime_message and follows
 * it through has_8bit, downgrade_8bit and serialize, so it also depends on how that builder labels
 * its parts.
 */
#include "vokmar/core/mail/smtp_protocol.h"

#include <gtest/gtest.h>

namespace vokmar::core::mail {
namespace {

TEST(SmtpProtocol, ReplyLines) {
  struct Case {
    std::string line;
    int code;
    bool last;
    std::string text;
  };
  const Case cases[] = {
      {"250 OK", 250, true, "OK"},
      {"250-SIZE 100", 250, false, "SIZE 100"},
      {"354", 354, true, ""},
      {"220 ", 220, true, ""},
  };
  for (const auto& c : cases) {
    const auto r = parse_reply_line(c.line);
    EXPECT_EQ(r.code, c.code) << c.line;
    EXPECT_EQ(r.last, c.last) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
  // Each breaks the reply form differently: nothing at all, too few digits, text first, a wrong
  // separator, a letter inside the code.
  for (std::string bad : {"", "25", "OK 250", "250:OK", "2x0 OK"}) {
    EXPECT_THROW(parse_reply_line(bad), SmtpProtocolError) << bad;
  }
}

TEST(SmtpProtocol, EhloKeywordsUpperCaseOnceInOrder) {
  // SIZE comes twice in different case and AUTH in both its forms, so the expected list proves the
  // merging as well as the order.
  const std::string ehlo = "mx.example greets you\nsize 35882577\nAUTH LOGIN PLAIN\n8BITMIME\nAUTH=LOGIN\nsmtputf8\nSIZE";
  EXPECT_EQ(ehlo_keywords(ehlo), (std::vector<std::string>{"SIZE", "AUTH", "8BITMIME", "SMTPUTF8"}));
  EXPECT_EQ(ehlo_keywords("only the greeting"), std::vector<std::string>{});
  EXPECT_EQ(ehlo_parameters(ehlo, "auth"), (std::vector<std::string>{"LOGIN", "PLAIN"}));
  // Offered without parameters is an empty list, which must stay distinct from the missing value
  // for STARTTLS below.
  EXPECT_EQ(ehlo_parameters(ehlo, "8BITMIME"), std::vector<std::string>{});
  EXPECT_FALSE(ehlo_parameters(ehlo, "STARTTLS").has_value());
  // The greeting line names the server; it is no extension even when it looks like one.
  EXPECT_FALSE(ehlo_parameters("STARTTLS\nSIZE", "STARTTLS").has_value());
}

TEST(SmtpProtocol, EnvelopeAddresses) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused
    bool utf8 = false;
  };
  // The "b\xc3\xbc" literal is split because a hex escape would otherwise swallow the "c" of
  // "cher". The NUL is added as a single char, since a literal converted to std::string stops at
  // its first NUL.
  const Case cases[] = {
      {"anna@example.com", "anna@example.com"},
      {"anna@b\xc3\xbc" "cher.example", "anna@xn--bcher-kva.example"},
      {"j\xc3\xb6rg@example.com", "j\xc3\xb6rg@example.com", true},
      {"anna@example.com\r\nRCPT TO:<x@evil.example>", ""},
      {"anna@example.com>", ""},
      {"<anna@example.com", ""},
      {"anna smith@example.com", ""},
      {"anna@exa\tmple.com", ""},
      {std::string("anna@exa") + '\0' + "mple.com", ""},
      {"anna@example.com\x7f", ""},
      {"noat.example.com", ""},
      {"@example.com", ""},
      {"anna@", ""},
  };
  for (const auto& c : cases) {
    if (c.out.empty()) {
      EXPECT_THROW(envelope_address(c.in), EnvelopeAddressError) << c.in;
      continue;
    }
    const auto a = envelope_address(c.in);
    EXPECT_EQ(a.address, c.out);
    EXPECT_EQ(a.needs_smtputf8, c.utf8) << c.in;
  }
  // The refusal never quotes the address.
  try {
    // The trailing CRLF makes this otherwise good address fail.
    envelope_address("secret.person@example.com\r\n");
    FAIL();
  } catch (const EnvelopeAddressError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret.person"), std::string::npos);
  }
}

TEST(SmtpProtocol, DotStuffingAndLineEndings) {
  struct Case {
    std::string in;
    std::string out;
  };
  // "\r\r\n\n" holds a bare CR, a CRLF pair and a bare LF, so three line breaks come out before
  // the terminator.
  const Case cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {".x\r\n..\r\n", "..x\r\n...\r\n.\r\n"},
      {"bare\nlf\rcr\r\n", "bare\r\nlf\r\ncr\r\n.\r\n"},
      {"\r\r\n\n", "\r\n\r\n\r\n.\r\n"},
      {"", ".\r\n"},
      {"no end", "no end\r\n.\r\n"},
      {"x.\r\n. y", "x.\r\n.. y\r\n.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dot_stuff(c.in), c.out) << c.in;
}

TEST(SmtpProtocol, QuotedPrintableKeepsLinesAndBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // In "a=b " the equals sign and the final blank are both escaped. The 80 letters go one step
  // past the 75-column limit and show the soft break.
  const Case cases[] = {
      {"plain\r\n", "plain\r\n"},
      {"caff\xc3\xa8\r\n", "caff=C3=A8\r\n"},
      {"a=b \r\n", "a=3Db=20\r\n"},
      {std::string(80, 'x') + "\r\n", std::string(75, 'x') + "=\r\n" + std::string(5, 'x') + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_printable_lines(c.in), c.out) << c.in;
}

TEST(SmtpProtocol, EightBitPartsFoundAndDowngraded) {
  MimeMessageArgs args;
  args.mailbox = "me@example.com";
  args.to_email = "you@example.com";
  args.subject = "s";
  args.body_html = "<p>caff\xc3\xa8</p>";
  args.body_plain = "caff\xc3\xa8";
  BuiltMessage built = build_mime_message(args);
  ASSERT_TRUE(has_8bit(built.message));
  downgrade_8bit(built.message);
  EXPECT_FALSE(has_8bit(built.message));
  const std::string wire = built.serialize();
  EXPECT_NE(wire.find("caff=C3=A8"), std::string::npos);
  // The loop variable is unsigned because a signed char is below 0x80 for every value, and the
  // check could not fail.
  for (unsigned char c : wire) ASSERT_LT(c, 0x80);

  // The same arguments with ASCII bodies show that has_8bit is not simply true for whatever the
  // builder makes.
  args.body_html = "<p>plain</p>";
  args.body_plain = "plain";
  EXPECT_FALSE(has_8bit(build_mime_message(args).message));
}

}  // namespace
}  // namespace vokmar::core::mail
