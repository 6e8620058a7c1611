/*
 * Pins how send records are summarised and rewritten, without a database: the first test feeds raw
 * provider replies to provider_response_summary, the second takes a single row through
 * write-ahead, failure, doubt and acceptance. The order of steps in the second test matters, since
 * each rewrite starts from what the one before it left in the row.
 */
#include "vokmar/sending/outcome_records.h"

#include <gtest/gtest.h>

#include "vokmar/core/time.h"

namespace vokmar::sending {
namespace {

using models::SendRecord;

// Sets only the raw reply and leaves the rest of the result at its defaults, so the cases below
// differ in that one field.
core::mail::SendResult with_response(std::optional<boost::json::object> raw) {
  core::mail::SendResult r;
  r.raw_provider_response = std::move(raw);
  return r;
}

TEST(ProviderResponseSummary, KeepsTheRelayLineOrTheWholeReplyCut) {
  struct Case {
    const char* name;
    std::optional<boost::json::object> raw;
    std::optional<std::string> expected;
  };
  const std::string long_line(700, 'q');
  // The expected JSON has a blank after each colon and comma and keeps "è" unescaped, unlike the
  // compact text of boost::json::serialize. In the last case the prefix {"id": " takes 8
  // characters, so 492 of the 700 letters fit into 500 and the closing quote and brace are cut
  // off.
  const Case cases[] = {
      {"no response", std::nullopt, std::nullopt},
      {"empty mapping", boost::json::object{}, std::nullopt},
      {"relay line", boost::json::object{{"response", "250 OK queued as 7F"}}, "250 OK queued as 7F"},
      {"relay line of 700", boost::json::object{{"response", long_line}}, std::string(500, 'q')},
      {"empty relay line: the whole reply", boost::json::object{{"response", ""}, {"id", "x"}},
       "{\"response\": \"\", \"id\": \"x\"}"},
      {"API reply with non-ASCII", boost::json::object{{"id", "m1"}, {"labelIds", boost::json::array{"SENT"}}, {"n", "è"}},
       "{\"id\": \"m1\", \"labelIds\": [\"SENT\"], \"n\": \"è\"}"},
      {"long API reply", boost::json::object{{"id", long_line}}, "{\"id\": \"" + std::string(492, 'q')},
  };
  for (const Case& c : cases) EXPECT_EQ(provider_response_summary(with_response(c.raw)), c.expected) << c.name;
}

TEST(OutcomeRows, ReadAndRewrittenByTheirThreeMeanings) {
  SendRecord row = write_ahead_row("d", "p", "box", "t", "<m@x>");
  EXPECT_TRUE(is_in_doubt(row));
  EXPECT_EQ(row.error_message, std::string(IN_DOUBT_TEXT));

  // An empty code has to become UNKNOWN: stored as it came, it would make this definite failure
  // read as a row in doubt.
  mark_failed(row, std::string(""), std::string(800, 'e'));
  EXPECT_FALSE(is_in_doubt(row));
  EXPECT_EQ(row.error_code, "UNKNOWN");
  EXPECT_EQ(row.error_message, std::string(500, 'e'));
  mark_failed(row, std::string("AUTH_FAILED"), "");
  EXPECT_FALSE(row.error_message);

  mark_in_doubt(row, "[CONNECT_FAILED] timed out");
  EXPECT_TRUE(is_in_doubt(row));
  EXPECT_EQ(row.error_message, std::string(IN_DOUBT_TEXT) + " [CONNECT_FAILED] timed out");

  core::mail::SendResult ok;
  ok.success = true;
  ok.sent_at = core::Instant{std::chrono::seconds(1'800'000'000)};
  mark_sent(row, ok);
  EXPECT_EQ(row.status, "sent");
  EXPECT_EQ(row.message_id, "<m@x>");  // the attempt's, as the result has none
  EXPECT_FALSE(row.error_code);
  EXPECT_FALSE(row.error_message);
  EXPECT_EQ(row.sent_at->instant(), ok.sent_at);
}

}  // namespace
}  // namespace vokmar::sending
