#include "vokmar/drafts/routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/log_capture.h"
#include "vokmar/account/errors.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/http/http_error.h"
#include "vokmar/review/service.h"

namespace vokmar::drafts {
namespace {

using testing::LogCapture;

// The personal model key of the settings for one test, from the environment.
class ProviderKey {
 public:
  explicit ProviderKey(const char* key) {
    ::setenv("LLM_PROVIDER_API_KEY", key, 1);
    clear_settings_cache();
  }
  ~ProviderKey() {
    ::unsetenv("LLM_PROVIDER_API_KEY");
    clear_settings_cache();
  }
};

struct FailureCase {
  const char* name;
  std::exception_ptr failure;
  unsigned status;
  std::string detail;
  bool warns;  // a model-service error: "review.regenerate.llm_error" is logged
};

std::exception_ptr as_ptr(auto e) { return std::make_exception_ptr(std::move(e)); }

class RegenerateFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RegenerateFailure, AnswersWithTheStatusAndText) {
  const FailureCase& c = GetParam();
  ProviderKey key("");
  LogCapture logs;
  try {
    raise_regenerate_failure(c.failure, "d-1");
    FAIL() << "nothing raised";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.detail(), boost::json::value(c.detail));
  }
  const auto names = logs.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "review.regenerate.llm_error"), c.warns ? 1 : 0);
}

using core::llm::LLMRoute;

INSTANTIATE_TEST_SUITE_P(
    Failures, RegenerateFailure,
    ::testing::Values(
        FailureCase{"refused", as_ptr(review::ReviewError("Draft d-1 not found")), 400, "Draft d-1 not found", false},
        FailureCase{"in_flight", as_ptr(review::RegenerationInProgress("Rigenerazione già in corso per questo prospect")),
                    409, "Rigenerazione già in corso per questo prospect", false},
        FailureCase{"session_rate_limit_with_wait", as_ptr(account::RateLimitedError("rate limited", 30)), 429,
                    "Troppe richieste verso il servizio AI in questo momento. Riprova tra 30 secondi.", false},
        FailureCase{"session_rate_limit_without_wait", as_ptr(account::RateLimitedError("rate limited")), 429,
                    "Troppe richieste verso il servizio AI in questo momento. Riprova tra poco.", false},
        FailureCase{"gateway_time_out", as_ptr(core::llm::APITimeoutError("timed out", LLMRoute::gateway)), 504,
                    "Il servizio AI non ha risposto in tempo. Riprova tra poco.", true},
        FailureCase{"direct_time_out", as_ptr(core::llm::APITimeoutError("timed out", LLMRoute::direct)), 504,
                    "Il provider LLM non ha risposto in tempo. Riprova tra poco.", true},
        FailureCase{"gateway_server_error", as_ptr(core::llm::APIStatusError(LLMRoute::gateway, 500, "{}")), 503,
                    "Il servizio AI è momentaneamente non disponibile o sovraccarico. Riprova tra qualche minuto.", true},
        FailureCase{"gateway_rate_limit", as_ptr(core::llm::RateLimitError(LLMRoute::gateway, 429, "{}", "12")), 429,
                    "Troppe richieste verso il servizio AI in questo momento. Riprova tra 12 secondi.", true},
        FailureCase{"unreachable", as_ptr(core::llm::APIConnectionError("refused", LLMRoute::gateway)), 502,
                    "Impossibile raggiungere il servizio AI: verifica la connessione a internet.", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegenerateFailureOther, IsRaisedAgainUnchanged) {
  const auto failure = std::make_exception_ptr(std::logic_error("broken"));
  try {
    raise_regenerate_failure(failure, "d-1");
    FAIL() << "nothing raised";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "broken");
  }
}

TEST(RegenerateFailureWarning, TellsWhetherAKeyIsSetWithoutTheKey) {
  for (const char* key : {"", "sk-segretissima-123"}) {
    SCOPED_TRACE(key);
    ProviderKey scoped(key);
    LogCapture logs;
    EXPECT_THROW(raise_regenerate_failure(as_ptr(core::llm::APITimeoutError("timed out", LLMRoute::direct)), "d-7"),
                 http::HttpError);
    const auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events.front();
    EXPECT_EQ(e.level, "warning");
    EXPECT_EQ(e.text("draft_id"), "d-7");
    EXPECT_EQ(e.text("exc_type"), "APITimeoutError");
    EXPECT_EQ(e.text("error"), "timed out");
    // Neither the provider's text nor the answer built from it: they may echo the prompt.
    EXPECT_FALSE(e.has("exc_str"));
    EXPECT_FALSE(e.has("user_message"));
    ASSERT_TRUE(e.value("http_status") && e.value("http_status")->is<std::int64_t>());
    EXPECT_EQ(e.value("http_status")->as<std::int64_t>(), 504);
    ASSERT_TRUE(e.value("api_key_configured") && e.value("api_key_configured")->is<bool>());
    EXPECT_EQ(e.value("api_key_configured")->as<bool>(), std::string(key) != "");
    for (const char* k : {"llm_provider_url", "llm_model_generation", "llm_model_research"})
      EXPECT_TRUE(e.has(k)) << k;
    EXPECT_EQ(e.all_text().find("segretissima"), std::string::npos);
  }
}

}  // namespace
}  // namespace vokmar::drafts
