/*
 * Checks the readers of IMAP FETCH and SEARCH answers against input written out by hand. Answer
 * stores the texts and literals of several untagged answers, and pieces() turns them into the
 * views and pointers that read_fetch_answers takes, so the Answer must outlive the pieces and any
 * result that points at literals. The first two tests go through it, with whole and with broken
 * answers; the others hand plain strings to the remaining functions.
 */
#include "vokmar/core/mail_client/imap_fetch.h"

#include <gtest/gtest.h>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/errors.h"

namespace vokmar::core::mail_client {
namespace {

// An answer as the IMAP client hands it over: text pieces, each followed by its literal if any.
struct Answer {
  // The views and literal pointers of the pieces lead into these strings. Adding a message may
  // move them when the vector grows, so pieces() is called once the answers are complete.
  std::vector<std::pair<std::string, std::optional<std::string>>> parts;  // text, literal
  std::vector<bool> continued;
  std::vector<FetchPiece> pieces() const {
    std::vector<FetchPiece> out;
    for (std::size_t i = 0; i < parts.size(); ++i)
      out.push_back({parts[i].first, parts[i].second ? &*parts[i].second : nullptr, continued[i]});
    return out;
  }
  // One untagged answer: texts and literals alternating, the first piece starting it.
  Answer& message(std::vector<std::pair<std::string, std::optional<std::string>>> items) {
    // Index 0 alone starts an untagged answer: a message of three items stores false, true, true.
    for (std::size_t i = 0; i < items.size(); ++i) {
      parts.push_back(items[i]);
      continued.push_back(i > 0);
    }
    return *this;
  }
};

const std::string kHeaderItem = "BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)]";

TEST(ImapFetch, ReadsEachAnswerWhole) {
  Answer a;
  // Dovecot: a raw 8-bit file name in BODYSTRUCTURE as a literal before the header literal.
  a.message({{"1 (UID 7 FLAGS (\\Seen \\FLAGGED) BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL "
              "\"7bit\" 3 1 NIL NIL NIL NIL)(\"application\" \"pdf\" (\"name\" {14}",
              "fattura_\xC3\xA8.pdf"},
             {") NIL NIL \"base64\" 10 NIL NIL NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL) " + kHeaderItem + " {20}",
              "Subject: Buongiorno\r\n"},
             {")", std::nullopt}});
  // An unsolicited flag change of another message, and one of ours arriving ahead of our answer.
  a.message({{"5 (FLAGS (\\Seen) UID 9)", std::nullopt}});
  // The UID after the literal.
  a.message({{"2 (FLAGS () " + kHeaderItem + " {4}", "a\r\n\r\n"}, {" UID 8)", std::nullopt}});
  // A value may come as a quoted string instead of a literal; the key keeps its <0> and the value
  // loses the quotes.
  a.message({{"3 (UID 10 BODY[1]<0> \"quoted\")", std::nullopt}});
  a.message({{"4 (UID 11 BODY[1]<0> NIL)", std::nullopt}});
  // A BINARY item's literal8, bytes above 127 and a NUL in it.
  a.message({{"6 (UID 12 BODY[2.MIME] {4}", "a\r\n\r\n"}, {" BINARY[2] ~{3}", std::string("\0\xff\n", 3)}, {")", std::nullopt}});
  const auto messages = read_fetch_answers(a.pieces());
  // Eleven pieces make six messages, in order of arrival: the answer with sequence number 5 stands
  // at index 1, the one with number 6 at index 5.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[5].uid, "12");
  EXPECT_EQ(messages[5].sections.at("BINARY[2]"), std::string("\0\xff\n", 3));
  EXPECT_EQ(messages[5].sections.at("BODY[2.MIME]"), "a\r\n\r\n");
  EXPECT_EQ(messages[0].uid, "7");
  EXPECT_EQ(messages[0].flags, (std::set<std::string>{"\\seen", "\\flagged"}));
  EXPECT_TRUE(messages[0].has_attachments);
  EXPECT_EQ(messages[0].sections.at(kHeaderItem), "Subject: Buongiorno\r\n");
  EXPECT_EQ(messages[1].uid, "9");
  EXPECT_TRUE(messages[1].sections.empty());
  EXPECT_EQ(messages[2].uid, "8");
  EXPECT_EQ(messages[2].sections.at(kHeaderItem), "a\r\n\r\n");
  EXPECT_TRUE(messages[2].flags.empty());
  EXPECT_EQ(messages[3].sections.at("BODY[1]<0>"), "quoted");
  EXPECT_EQ(messages[4].sections.at("BODY[1]<0>"), "");
  // The same answers read without copying literals: those items point at the client's bytes.
  const std::vector<FetchPiece> pieces = a.pieces();
  const auto pointed = read_fetch_answers(pieces, true);
  ASSERT_EQ(pointed.size(), 6u);
  // Addresses are compared here, not bytes. The last answer has three pieces and the BINARY[2]
  // literal belongs to the middle one, hence the last but one of all.
  EXPECT_EQ(pointed[5].literal_sections.at("BINARY[2]"), pieces[pieces.size() - 2].literal);
  EXPECT_EQ(pointed[0].literal_sections.at(kHeaderItem), pieces[1].literal);
  EXPECT_FALSE(pointed[0].sections.contains(kHeaderItem));
  EXPECT_TRUE(pointed[0].has_attachments);
  EXPECT_EQ(pointed[2].uid, "8");
  EXPECT_EQ(pointed[3].sections.at("BODY[1]<0>"), "quoted");
  EXPECT_TRUE(pointed[3].literal_sections.empty());
}

TEST(ImapFetch, BrokenAnswersKeepWhatCameFirst) {
  Answer a;
  a.message({{"1 (UID 3 FLAGS (\\Seen", std::nullopt}});
  a.message({{"2 (UID 4 BODY[1]<0> {5}", std::nullopt}});  // a marker without literal
  a.message({{"garbage", std::nullopt}});
  const auto messages = read_fetch_answers(a.pieces());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].uid, "3");
  // The flag list never closes, so even the complete \Seen is not reported, while the UID before
  // it stays.
  EXPECT_TRUE(messages[0].flags.empty());
  EXPECT_EQ(messages[1].uid, "4");
  EXPECT_EQ(messages[2].uid, "");
}

TEST(ImapFetch, AttachmentHints) {
  EXPECT_TRUE(attachment_hint("(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL (\"ATTACHMENT\" NIL) NIL NIL)"));
  EXPECT_TRUE(attachment_hint("(\"application\" \"pdf\" (\"NAME\" \"a.pdf\") NIL)"));
  EXPECT_TRUE(attachment_hint("(\"Filename\" \"a.pdf\")"));
  EXPECT_FALSE(attachment_hint("(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 3 1 NIL NIL NIL NIL)"));
}

TEST(ImapFetch, FlagsOfTheFirstList) {
  // The bytes C3 A9 become one U+FFFD each. The missing final parenthesis does not matter, because
  // the flag list itself is closed.
  EXPECT_EQ(extract_flags("1 (FLAGS (\\SEEN $x\xC3\xA9) UID 3"), (std::set<std::string>{"\\seen", "$x\xEF\xBF\xBD\xEF\xBF\xBD"}));
  EXPECT_TRUE(extract_flags("FLAGS ()").empty());
  EXPECT_TRUE(extract_flags("UID 3").empty());
}

TEST(ImapFetch, SortsUidsByValue) {
  struct Case {
    std::vector<std::string> uids, newest_first;
  };
  // The first row holds 18446744073709551616, one more than 64 bits can carry, and 007, which
  // counts as 7 and so comes after 9.
  const Case cases[] = {
      {{"9", "100", "10", "007", "18446744073709551616", "99999999999999999999999"},
       {"99999999999999999999999", "18446744073709551616", "100", "10", "9", "007"}},
      // Ascending, as servers answer: turned round.
      {{"1", "2", "10", "0011", "9999999999999999999"}, {"9999999999999999999", "0011", "10", "2", "1"}},
      // Equal values keep their order.
      {{"7", "8", "007", "9"}, {"9", "8", "7", "007"}},
      {{"1", "2", "02"}, {"2", "02", "1"}},
      // Ascending past 64 bits.
      {{"1", "18446744073709551615", "18446744073709551616"}, {"18446744073709551616", "18446744073709551615", "1"}},
      {{"0", "00"}, {"0", "00"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> uids = c.uids;
    sort_uids_newest_first(uids);
    EXPECT_EQ(uids, c.newest_first);
    // The views refer to c.uids, which still has its first order because the string overload
    // sorted a copy.
    std::vector<std::string_view> views(c.uids.begin(), c.uids.end());
    sort_uids_newest_first(views);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.newest_first);
  }
  std::vector<std::string> bad = {"1", "x2"};
  EXPECT_THROW(sort_uids_newest_first(bad), ValueError);
  std::vector<std::string_view> bad_views = {"1", "x2"};
  EXPECT_THROW(sort_uids_newest_first(bad_views), ValueError);
  EXPECT_EQ(split_uids(" 3  1\t2 "), (std::vector<std::string>{"3", "1", "2"}));
  EXPECT_TRUE(split_uids("").empty());
}

TEST(ImapFetch, Snippets) {
  // These 39 bytes encode to 52 characters without padding. The row that breaks them after 20
  // characters checks that a line break inside the data is skipped.
  const std::string html_b64 = crypto::base64::encode("<p>Ciao <b>Anna</b>, ecco l'offerta</p>");
  struct Case {
    std::string literal, snippet;
  };
  // "Buongiornissimoooo" and "Q2lhbywgY2FmZsOoIQ" both have 18 characters, all from the base64
  // alphabet, yet the first must stay text and the second must be decoded, so length and alphabet
  // alone cannot decide. In the HTML rows the closing tag leaves a space before the comma.
  const Case cases[] = {
      {"", ""},
      {"Caff=C3=A8 pronto", "Caff\xC3\xA8 pronto"},
      {"riga =\r\nunita", "riga unita"},
      {"Content-Type: text/plain\r\n\r\nCiao a tutti", "Ciao a tutti"},
      {"content-type: text/plain; no blank line", ""},
      {html_b64, "Ciao Anna , ecco l'offerta"},
      {html_b64.substr(0, 20) + "\r\n" + html_b64.substr(20), "Ciao Anna , ecco l'offerta"},
      {"Buongiornissimoooo", "Buongiornissimoooo"},
      {"  Buongiornissimoooo  ", "Buongiornissimoooo"},
      {"QUJD", "QUJD"},  // too short to be taken as base64
      {"Q2lhbywgY2FmZsOoIQ", "Ciao, caff\xC3\xA8!"},  // no padding: the last group's bytes stay
      {"<div>Salve</div>", "Salve"},
      {"a < b e c > d", "a < b e c > d"},
      {"caff\xE8", "caff\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(snippet_from_chunk(c.literal), c.snippet) << c.literal;
}

}  // namespace
}  // namespace vokmar::core::mail_client
