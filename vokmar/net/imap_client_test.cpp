/*
 * Feeds canned server bytes to the IMAP answer and greeting readers and checks the items, status
 * and errors that come out, so no connection is needed. Each stream either ends where the reader
 * is expected to stop, at the line with the given tag for most answers, or breaks a rule before
 * that point. Every read gets a source of its own, even when the bytes are the same. The last test
 * turns to what the client sends: the form a string takes, its quoting and the values refused.
 */
#include "vokmar/net/imap_client.h"

#include <gtest/gtest.h>

#include <string>

#include "vokmar/net/imap_buffer_source.h"

namespace vokmar::net {
namespace {

using BufferSource = ImapBufferSource;

// A literal closes an item, and what follows it in the same answer becomes a further item. So the
// FETCH of message 4, with two literals, gives three: the text up to {3} with abc, the text up to
// {2} with xy, and the closing parenthesis.
TEST(ImapAnswerReader, ItemsAndStatus) {
  BufferSource source(
      "* 3 EXISTS\r\n"
      "* SEARCH 1 2 3\r\n"
      "* 2 FETCH (RFC822.HEADER {5}\r\nHello)\r\n"
      "* 4 FETCH (BODY[]<0> {3}\r\nabc BODY[1] {2}\r\nxy)\r\n"
      "* SEARCH\r\n"
      "* flags (\\Seen)\r\n"
      "A0001 ok [READ-ONLY] done\r\n");
  const ImapResponse r = read_imap_answer(source, "A0001");
  EXPECT_EQ(r.status, "OK");
  EXPECT_EQ(r.text, "[READ-ONLY] done");
  ASSERT_EQ(r.items.size(), 9u);
  EXPECT_EQ(r.items[0].keyword, "EXISTS");
  EXPECT_EQ(r.items[0].text, "3");
  EXPECT_EQ(r.items[1].keyword, "SEARCH");
  EXPECT_EQ(r.items[1].text, "1 2 3");
  EXPECT_EQ(r.items[2].keyword, "FETCH");
  // The number before the keyword moves to the front of the text, and the {5} marker stays in it.
  // Only the first item of an answer carries that number.
  EXPECT_EQ(r.items[2].text, "2 (RFC822.HEADER {5}");
  EXPECT_EQ(r.items[2].literal, "Hello");
  EXPECT_EQ(r.items[3].text, ")");
  EXPECT_FALSE(r.items[3].literal);
  EXPECT_EQ(r.items[4].literal, "abc");
  EXPECT_EQ(r.items[5].text, " BODY[1] {2}");
  EXPECT_EQ(r.items[5].literal, "xy");
  EXPECT_EQ(r.items[6].text, ")");
  EXPECT_EQ(r.items[7].keyword, "SEARCH");
  EXPECT_EQ(r.items[7].text, "");
  EXPECT_EQ(r.items[8].keyword, "FLAGS");
  // Items 2 to 6: two pieces from message 2 and three from message 4. The pieces after a literal
  // keep the keyword of their answer, or this would find only two.
  EXPECT_EQ(r.items_of("FETCH").size(), 5u);
}

// A BINARY item's literal8 is read as a literal; a larger bound for one answer lets a larger
// literal through, and the answer's own bound grows with it.
TEST(ImapAnswerReader, Literal8AndTheBoundOfOneAnswer) {
  // The four bytes hold a NUL and a CRLF, so the string needs its explicit length, and the reader
  // has to go by the announced count instead of looking for a line end.
  BufferSource binary("* 1 FETCH (UID 5 BINARY[2] ~{4}\r\n" + std::string("\0\xff\r\n", 4) +
                      " UID 5)\r\nA0001 OK done\r\n");
  const ImapResponse r = read_imap_answer(binary, "A0001");
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].text, "1 (UID 5 BINARY[2] ~{4}");
  EXPECT_EQ(r.items[0].literal, std::string("\0\xff\r\n", 4));
  EXPECT_EQ(r.items[1].text, " UID 5)");

  const std::size_t above = IMAP_MAX_ANSWER + 1;  // above the usual bounds of a literal and an answer
  const std::string big = "* 1 FETCH (BODY[2] {" + std::to_string(above) + "}\r\n" + std::string(above, 'x') +
                          ")\r\nA0001 OK done\r\n";
  BufferSource refused(big);
  EXPECT_THROW(read_imap_answer(refused, "A0001"), ImapTooLargeError);
  BufferSource allowed(big);
  EXPECT_EQ(read_imap_answer(allowed, "A0001", nullptr, above).items.at(0).literal->size(), above);
  BufferSource still_bounded(big);
  // A literal may be exactly as long as the bound, as the read before this one shows, but not one
  // byte longer.
  EXPECT_THROW(read_imap_answer(still_bounded, "A0001", nullptr, above - 1), ImapTooLargeError);
}

TEST(ImapAnswerReader, NoIsAnAnswerAndContinuationStopsWhenAsked) {
  BufferSource no("A0002 NO [AUTHENTICATIONFAILED] nope\r\n");
  // NO comes back as a status, while BAD throws (see ProtocolErrors), so a caller has to look at
  // the status even when nothing was thrown.
  EXPECT_EQ(read_imap_answer(no, "A0002").status, "NO");
  BufferSource plus("+ go ahead\r\n");
  bool continued = false;
  // Passing the flag is what makes a "+" line end the read. Without it the same kind of line is a
  // protocol error.
  EXPECT_EQ(read_imap_answer(plus, "A0003", &continued).text, "go ahead");
  EXPECT_TRUE(continued);
}

TEST(ImapAnswerReader, ProtocolErrors) {
  const char* cases[] = {
      "A0001 BAD command unknown\r\n",                 // BAD
      "A0001 MAYBE\r\n",                               // no status word
      "A0009 OK someone else's tag\r\n",               // wrong tag
      "garbage\r\n",                                   // not an answer line
      "* \r\nA0001 OK\r\n",                            // untagged without keyword
      "* 12\r\nA0001 OK\r\n",                          // number without keyword
      "+ unexpected\r\n",                              // continuation not asked for
      "* 1 FETCH (RFC822.HEADER {99999999999}\r\nxx",  // literal above the bound
      "* 1 FETCH (RFC822.HEADER {67108865}\r\nxx",     // one byte above 64 MiB
      "* 1 FETCH (RFC822.HEADER {10}\r\nshort",         // literal cut short
      "* SEARCH 1 2\r\n",                              // stream ends before the tagged line
      "",                                              // nothing at all
  };
  for (const char* c : cases) {
    BufferSource source(c);
    // The 67108865 case must pass here and in the loop below, so ImapTooLargeError has to stay
    // derived from ImapProtocolError.
    EXPECT_THROW(read_imap_answer(source, "A0001"), ImapProtocolError) << c;
  }
  // Those that leave the rest of the answer unread are told apart: the client closes after them.
  for (const std::string& c : {std::string("* 1 FETCH (RFC822.HEADER {67108865}\r\nxx"),
                              "* 1 FETCH (BODY[1] {67108864}\r\n" + std::string(64 * 1024 * 1024, 'x') +
                                  " BODY[2] {33554433}\r\n"}) {
    // In the second stream the first literal is exactly 64 MiB and passes. The next brings the sum
    // to 67108864 + 33554433 = 100663297 bytes, one above 96 MiB. None of its bytes follow, so it
    // has to be refused on its announced size.
    BufferSource source(c);
    // Cut to 40 characters, or a failure would print 64 MiB.
    EXPECT_THROW(read_imap_answer(source, "A0001"), ImapTooLargeError) << c.substr(0, 40);
  }
}

TEST(ImapAnswerReader, Greeting) {
  BufferSource ok("* OK [CAPABILITY IMAP4rev1] ready\r\n");
  EXPECT_EQ(read_imap_greeting(ok), "[CAPABILITY IMAP4rev1] ready");
  BufferSource preauth("* PREAUTH\r\n");
  EXPECT_EQ(read_imap_greeting(preauth), "");
  // OKAY checks that the status is compared as a whole word, not as a prefix.
  for (const char* bad : {"* BYE too busy\r\n", "220 smtp\r\n", "* OKAY\r\n"}) {
    BufferSource source(bad);
    EXPECT_THROW(read_imap_greeting(source), ImapProtocolError) << bad;
  }
}

// Printable ASCII is quoted, with a backslash before each quote or backslash. Line breaks, tabs
// and bytes above ASCII need a literal. The empty string is quoted, as a bare pair of quotes.
TEST(ImapStrings, FormsAndQuoting) {
  struct Case {
    std::string value;
    ImapStringForm form;
    // Left empty for the literal cases, where it is not compared.
    std::string quoted;
  };
  const Case cases[] = {
      {"s3cret", ImapStringForm::quoted, "\"s3cret\""},
      {"", ImapStringForm::quoted, "\"\""},
      {"a b", ImapStringForm::quoted, "\"a b\""},
      {"pa\"ss", ImapStringForm::quoted, "\"pa\\\"ss\""},
      {"back\\slash", ImapStringForm::quoted, "\"back\\\\slash\""},
      {"caf\xC3\xA9", ImapStringForm::literal, ""},
      {"line\r\nbreak", ImapStringForm::literal, ""},
      {"tab\there", ImapStringForm::literal, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imap_string_form(c.value), c.form) << c.value;
    if (c.form == ImapStringForm::quoted) {
      EXPECT_EQ(imap_quote(c.value), c.quoted);
    }
  }
  // The length keeps the NUL in the value; without it the string would end at "nul" and be
  // accepted.
  EXPECT_THROW(imap_string_form(std::string("nul\0here", 8)), ImapError);
  EXPECT_THROW(ImapClient::check_login_arguments("alice", std::string("a\0b", 3)), ImapError);
  EXPECT_NO_THROW(ImapClient::check_login_arguments("alice", "pa\"s\\s\xC3\xA9"));
}

}  // namespace
}  // namespace vokmar::net
