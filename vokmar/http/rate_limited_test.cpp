/*
 * Checks the status, detail text and type name of the rate-limit answer for an unknown, a positive
 * and a zero wait.
 */
#include "vokmar/http/rate_limited.h"

#include <gtest/gtest.h>

namespace vokmar::http {
namespace {

// Has just the one field the template overload requires, so the test needs no real session error.
struct FakeRateLimited {
  std::optional<std::int64_t> retry_after_seconds;
};

TEST(RateLimitedHttpTest, StatusAndDetail) {
  const std::string head = "Troppe richieste verso il servizio AI in questo momento. ";
  const std::pair<std::optional<std::int64_t>, std::string> cases[] = {
      {std::nullopt, head + "Riprova tra poco."},
      {30, head + "Riprova tra 30 secondi."},
      {0, head + "Riprova tra 0 secondi."},
  };
  for (const auto& [wait, text] : cases) {
    SCOPED_TRACE(text);
    TooManyRequests e = rate_limited_http(FakeRateLimited{wait});
    EXPECT_EQ(e.status(), 429u);
    EXPECT_EQ(e.detail(), boost::json::value(text));
    EXPECT_STREQ(e.type_name(), "TooManyRequests");
  }
}

}  // namespace
}  // namespace vokmar::http
