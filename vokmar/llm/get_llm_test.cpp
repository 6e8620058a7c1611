/*
 * Covers the lifetime of the process-wide client and how session failures surface through it. The
 * held client and the token provider are global, so the tests reset them before and after use to
 * keep one from affecting the next.
 */
#include "vokmar/llm/get_llm.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/run_coroutine.h"
#include "vokmar/account/errors.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/mock.h"

namespace vokmar::llm {
namespace {

namespace asio = boost::asio;

TEST(GetLlm, MockClientsAreFreshAndAnswerWithNoServerListening) {
  auto a = get_llm(true);
  auto b = get_llm(true);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::dynamic_pointer_cast<core::llm::MockLLMClient>(a));
  asio::io_context loop;
  auto answer = asio::co_spawn(loop, a->generate("s", "u"), asio::use_future);
  loop.run();
  EXPECT_EQ(answer.get(), core::llm::MockLLMClient::sample_text());
}

TEST(GetLlm, OneSharedClientUntilReset) {
  reset_llm();
  auto first = get_llm();
  EXPECT_EQ(get_llm(), first);
  EXPECT_NE(get_llm(true), first) << "a mock leaves the held client alone";
  EXPECT_EQ(get_llm(), first);
  auto http = std::dynamic_pointer_cast<HttpLLMClient>(first);
  ASSERT_TRUE(http);
  // The configured settings decide the route, so the expected kind is worked out by the same rule
  // instead of being fixed.
  EXPECT_EQ(http->route().kind,
            get_settings().llm_provider_api_key.empty() ? core::llm::LLMRoute::gateway : core::llm::LLMRoute::direct);
  reset_llm();
  // first still owns the old client, so its address cannot be reused and the comparison is
  // reliable.
  EXPECT_NE(get_llm(), first);
  reset_llm();
}

using vokmar::testing::run_coroutine;

TEST(GetLlm, SessionFailuresOnTheGatewayRoute) {
  // With a personal key the client takes the direct route and the token provider plays no part.
  if (!get_settings().llm_provider_api_key.empty()) GTEST_SKIP() << "a personal key is configured";
  reset_llm();
  set_gateway_token_provider(nullptr);
  EXPECT_THROW(run_coroutine(get_llm()->generate("s", "u")), account::NoSessionError);
  // No reset is needed between these steps: gateway_token copies the registered provider at each
  // call, so the held client sees the new one.
  set_gateway_token_provider([]() -> std::string { throw account::RateLimitedError("limitato", 30); });
  EXPECT_THROW(run_coroutine(get_llm()->generate("s", "u")), core::llm::LLMTransientError) << "never a RateLimitedError";
  set_gateway_token_provider([]() -> std::string { throw account::CloudBackendError("irraggiungibile"); });
  EXPECT_THROW(run_coroutine(get_llm()->generate("s", "u")), core::llm::LLMTransientError);
  set_gateway_token_provider([]() -> std::string { throw account::SessionExpiredError("scaduta"); });
  EXPECT_THROW(run_coroutine(get_llm()->generate("s", "u")), account::SessionExpiredError);
  set_gateway_token_provider(nullptr);
  reset_llm();
}

}  // namespace
}  // namespace vokmar::llm
