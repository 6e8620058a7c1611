#include "vokmar/net/imap_fetch_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vokmar/net/imap_buffer_source.h"

namespace vokmar::net {
namespace {

// Three fetches owed, for the messages 7, 9 and 12 (indexes 0, 1, 2), read from `stream`.
std::vector<ImapFetchOutcome> read_three(const std::string& stream) {
  ImapBufferSource source(stream);
  ImapFetchAnswers answers;
  answers.expect("A0004", "7", 0);
  answers.expect("A0005", "9", 1);
  answers.expect("A0006", "12", 2);
  std::vector<ImapFetchOutcome> out;
  while (answers.owed() > 0) out.push_back(answers.next(source));
  return out;
}

std::string failure_text(const ImapFetchOutcome& o) {
  try {
    std::rethrow_exception(o.failure);
  } catch (const ImapNetworkError& e) {
    return std::string("network: ") + e.what();
  } catch (const ImapProtocolError& e) {
    return std::string("protocol: ") + e.what();
  }
}

TEST(ImapFetchAnswers, MixedAnswersGoToTheCommandOfTheirMessage) {
  // The server runs the three at once: their items come mixed, the tags end out of order, an
  // EXISTS and a flag change of a message nobody fetched come in between.
  const auto out = read_three(
      "* 9 FETCH (RFC822.HEADER {4}\r\nnine)\r\n"
      "* 7 FETCH (RFC822.HEADER {5}\r\nseven)\r\n"
      "* 5 FETCH (FLAGS (\\Seen) BODY[] {3}\r\nxyz)\r\n"
      "* 12 EXISTS\r\n"
      "A0005 OK nine done\r\n"
      "* 12 FETCH (RFC822.HEADER {6}\r\ntwelve)\r\n"
      "A0006 NO twelve gone\r\n"
      "A0004 OK seven done\r\n");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].index, 1u);
  EXPECT_FALSE(out[0].failure);
  EXPECT_EQ(out[0].response.text, "nine done");
  ASSERT_EQ(out[0].response.items.size(), 3u);  // the EXISTS, then its own FETCH with its end
  EXPECT_EQ(out[0].response.items[0].keyword, "EXISTS");
  EXPECT_EQ(out[0].response.items[1].literal, "nine");
  EXPECT_EQ(out[0].response.items[2].text, ")");
  EXPECT_EQ(out[1].index, 2u);
  EXPECT_EQ(out[1].response.status, "NO");
  EXPECT_EQ(out[1].response.items_of("FETCH").front()->literal, "twelve");
  EXPECT_EQ(out[2].index, 0u);
  EXPECT_EQ(out[2].response.status, "OK");
  ASSERT_EQ(out[2].response.items.size(), 2u);
  EXPECT_EQ(out[2].response.items[0].literal, "seven");
}

TEST(ImapFetchAnswers, FailuresOfOneCommandOrOfTheStream) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> outcomes;  // by index: "OK", or the failure's kind and text start
  };
  const std::string closed = "network: the IMAP connection is closed";
  const std::vector<Case> cases = {
      {"BAD and a malformed status fail their own command",
       "A0004 BAD no such item\r\n* 9 FETCH (RFC822.HEADER {1}\r\nx)\r\nA0005 MAYBE\r\nA0006 OK done\r\n",
       {"protocol: BAD no such item", "protocol: malformed answer", "OK"}},
      {"a tag nobody owes", "* 7 FETCH (RFC822.HEADER {1}\r\nx)\r\nA0004 OK\r\nA0099 OK\r\n",
       {"OK", "protocol: unexpected answer: A0099 OK", closed}},
      {"a continuation request", "+ go on\r\n", {"protocol: unexpected answer: + go on", closed, closed}},
      {"an untagged line without keyword", "* 7\r\n", {"protocol: malformed answer", closed, closed}},
      {"a literal above the bound", "* 9 FETCH (RFC822.HEADER {99999999999}\r\nxx",
       {"protocol: the server announced a literal above", closed, closed}},
      {"the stream ends inside an answer", "A0005 OK\r\n* 7 FETCH (RFC822.HEADER {10}\r\nshort",
       {"protocol: end of stream", "OK", closed}},
  };
  for (const Case& c : cases) {
    const auto out = read_three(c.stream);
    ASSERT_EQ(out.size(), 3u) << c.name;
    std::vector<std::string> by_index(3);
    for (const ImapFetchOutcome& o : out) by_index[o.index] = o.failure ? failure_text(o) : o.response.status;
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(by_index[i].rfind(c.outcomes[i], 0), 0u) << c.name << " #" << i << ": " << by_index[i];
  }
}

TEST(ImapFetchAnswers, WhatIsHeldOrReadBetweenTwoEndsIsBounded) {
  // A literal of a third of the bound, for message `number`.
  const std::string chunk(IMAP_MAX_ANSWER / 3 + 1, 'x');
  const auto literal_of = [&](const char* number) {
    return std::string("* ") + number + " FETCH (BODY[] {" + std::to_string(chunk.size()) + "}\r\n" + chunk + ")\r\n";
  };
  struct Case {
    const char* name;
    std::string stream;
    std::size_t failed;  // the index that takes the failure
    const char* failure;
  };
  const Case cases[] = {
      // Held for message 9, whose command does not end while the two others do.
      {"held", literal_of("9") + "A0004 OK\r\n" + literal_of("9") + "A0006 OK\r\n" + literal_of("9"), 1,
       "protocol: the answers of pipelined commands hold more than"},
      // Answers of a message nobody fetches are dropped, but still count until a command ends.
      {"read", literal_of("5") + literal_of("5") + literal_of("5") + literal_of("5"), 0,
       "protocol: a pipelined command's answer came after more than"},
  };
  for (const Case& c : cases) {
    const auto out = read_three(c.stream);
    const auto failed = std::find_if(out.begin(), out.end(), [](const ImapFetchOutcome& o) { return o.failure; });
    ASSERT_NE(failed, out.end()) << c.name;
    EXPECT_EQ(failed->index, c.failed) << c.name;
    EXPECT_EQ(failure_text(*failed).rfind(c.failure, 0), 0u) << c.name << ": " << failure_text(*failed);
  }
}

}  // namespace
}  // namespace vokmar::net
