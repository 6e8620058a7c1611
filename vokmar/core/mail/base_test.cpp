/*
 * Checks the literal strings, limits and defaults of the mail contract: error codes, preview
 * length, result records, failure texts, cancellation and mock ids. The tests do not depend on one
 * another. The last one fixes the clock so that the time inside the id can be compared exactly.
 */
#include "vokmar/core/mail/base.h"

#include <string>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "vokmar/core/clock.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

TEST(SenderContract, CodesAreTheirOwnNames) {
  EXPECT_EQ(ERR_AUTH_FAILED, "AUTH_FAILED");
  EXPECT_EQ(ERR_CONNECT_FAILED, "CONNECT_FAILED");
  EXPECT_EQ(ERR_RECIPIENT_REJECTED, "RECIPIENT_REJECTED");
  EXPECT_EQ(ERR_TOKEN_EXPIRED, "TOKEN_EXPIRED");
  EXPECT_EQ(ERR_UNKNOWN, "UNKNOWN");
}

TEST(SenderContract, NeverTransmittedHoldsExactlyThreeCodesInOrder) {
  ASSERT_EQ(ERR_CODES_NEVER_TRANSMITTED.size(), 3u);
  EXPECT_EQ(ERR_CODES_NEVER_TRANSMITTED[0], "AUTH_FAILED");
  EXPECT_EQ(ERR_CODES_NEVER_TRANSMITTED[1], "TOKEN_EXPIRED");
  EXPECT_EQ(ERR_CODES_NEVER_TRANSMITTED[2], "RECIPIENT_REJECTED");
  // The match is exact, so lower case, an empty code and a missing code prove nothing, and neither
  // does a failed connection.
  const struct {
    std::optional<std::string> code;
    bool never;
  } cases[] = {{"AUTH_FAILED", true},     {"TOKEN_EXPIRED", true}, {"RECIPIENT_REJECTED", true},
               {"CONNECT_FAILED", false}, {"UNKNOWN", false},      {std::nullopt, false},
               {"auth_failed", false},    {"", false}};
  for (const auto& c : cases) EXPECT_EQ(never_transmitted(c.code), c.never) << c.code.value_or("<none>");
}

TEST(SenderContract, PreviewIsCutInCodePoints) {
  EXPECT_EQ(REPLY_BODY_PREVIEW_MAX_CHARS, 2000u);
  std::string long_text;
  for (int i = 0; i < 2500; ++i) long_text += "\xc3\xa8";  // è, two bytes each
  const std::string preview = body_preview(long_text);
  EXPECT_EQ(text::length(preview), 2000u);
  // 2000 letters of two bytes; a cut at 2000 bytes would have kept just 1000 of them.
  EXPECT_EQ(preview.size(), 4000u);
  EXPECT_EQ(body_preview("short"), "short");
  EXPECT_EQ(body_preview(std::string(2000, 'a')), std::string(2000, 'a'));
}

TEST(SenderContract, RecordDefaults) {
  SendResult ok{.success = true, .message_id = "<a@b>", .thread_id = std::nullopt, .sent_at = now_utc()};
  EXPECT_FALSE(ok.error_code);
  EXPECT_FALSE(ok.error_message);
  EXPECT_FALSE(ok.raw_provider_response);
  EXPECT_FALSE(ok.delivery_unknown);
  // Two equal results, one of them changed, show that the capability list is not shared between
  // records.
  TestConnectionResult a{.success = false, .latency_ms = std::nullopt};
  TestConnectionResult b{.success = false, .latency_ms = std::nullopt};
  a.server_capabilities.push_back("STARTTLS");
  EXPECT_TRUE(b.server_capabilities.empty());
}

TEST(SenderContract, FailureKindsOpenTheirTexts) {
  EXPECT_EQ(failure_text(CredentialUnavailableError("keystore locked")),
            "CredentialUnavailableError: keystore locked");
  EXPECT_EQ(failure_text(MessageBuildError("bad header")), "MessageBuildError: bad header");
  EXPECT_EQ(failure_text(std::make_exception_ptr(std::runtime_error("x"))), "RuntimeError: x");
  const MessageBuildError build("x");
  // A non-null cast shows that code catching ValueError also catches MessageBuildError.
  EXPECT_NE(dynamic_cast<const ValueError*>(&build), nullptr);
}

TEST(SenderContract, CancellationIsRecognisedAndNothingElse) {
  // Both system errors have the same C++ type, so it is the error code that decides. A null
  // pointer is no cancellation.
  EXPECT_TRUE(is_cancellation(std::make_exception_ptr(
      boost::system::system_error(boost::asio::error::operation_aborted))));
  EXPECT_FALSE(is_cancellation(std::make_exception_ptr(
      boost::system::system_error(boost::asio::error::connection_refused))));
  EXPECT_FALSE(is_cancellation(std::make_exception_ptr(CredentialUnavailableError("x"))));
  EXPECT_FALSE(is_cancellation(nullptr));
}

TEST(SenderContract, MockMessageIds) {
  // The count is in microseconds. Doubles of this size lie about 0.24 microseconds apart, so the
  // six decimals survive the conversion to seconds and the shortest form prints them exactly.
  FixedClock clock(Instant(std::chrono::microseconds(1700000000123456)));
  EXPECT_EQ(mock_message_id(), "<mock-1700000000.123456@vokmar>");
  EXPECT_EQ(mock_message_id("gmail-"), "<mock-gmail-1700000000.123456@vokmar>");
}

}  // namespace
}  // namespace vokmar::core::mail
