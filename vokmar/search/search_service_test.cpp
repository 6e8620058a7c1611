/*
 * Checks which client get_search hands out, what an exhausted search raises, and how a missing
 * session shows up to someone who searches. No search is sent: the functions behind the client's
 * ports are called directly.
 */
#include "vokmar/search/search_service.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vokmar/account/errors.h"
#include "vokmar/account/session_verifier.h"

namespace vokmar::search {
namespace {

TEST(SearchService, ProcessWideClientIsSharedAndMockClientsAreNot) {
  const auto a = get_search();
  const auto b = get_search(false);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a->mock());
  const auto m1 = get_search(true);
  const auto m2 = get_search(true);
  EXPECT_NE(m1, m2);
  EXPECT_NE(m1, a);
  EXPECT_TRUE(m1->mock());
}

TEST(SearchService, ExhaustedSearchIsTheSessionRateLimitError) {
  // Covers a failure with no announced wait and one with 7 seconds, both of which must arrive
  // unchanged.
  for (std::optional<std::int64_t> wait : {std::optional<std::int64_t>(), std::optional<std::int64_t>(7)}) {
    try {
      std::rethrow_exception(make_rate_limited_error(wait));
    } catch (const account::SessionError& e) {
      // Caught by the base type first, then cast: the reference cast throws if the failure is some
      // other session error, which fails the test.
      const auto& limited = dynamic_cast<const account::RateLimitedError&>(e);
      EXPECT_STREQ(limited.what(), "Ricerca temporaneamente limitata (troppe richieste).");
      EXPECT_EQ(limited.retry_after_seconds, wait);
    }
  }
}

TEST(SearchService, LoggedOutGatewaySearchAsksToLogInAgain) {
  testing::TempDir dir("search-session");
  account::VerifierOptions options;
  // Points the verifier at a file this test does not create, so no session is found.
  options.token_path = [p = dir.path() / "session_tokens.json"] { return p; };
  account::reset_verifier_for_testing(std::move(options));
  try {
    fresh_search_token();
    ADD_FAILURE() << "no failure";
  } catch (const SearchLoginRequiredError& e) {
    EXPECT_NE(std::string(e.what()).find("accedi di nuovo"), std::string::npos);
    EXPECT_THROW(std::rethrow_if_nested(e), account::NoSessionError);
  }
  // Code that handles SessionError must not catch this error by accident.
  EXPECT_FALSE((std::is_base_of_v<account::SessionError, SearchLoginRequiredError>));
  // The verifier is shared by the process, so this test's token path is dropped before other tests
  // use it.
  account::reset_verifier_for_testing();
}

}  // namespace
}  // namespace vokmar::search
