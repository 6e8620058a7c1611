/*
 * Checks the operator-facing status and text for each kind of failure through one table of cases.
 * Each row holds a factory for the error, the expected status and either the exact message or a
 * fragment of it; the parameterised test builds the error, humanizes it and compares. Error
 * answers are produced by the real throw_status_error, so its choice of class is exercised too. A
 * separate test fixes the wording of the gateway's rate-limit message.
 */
#include "vokmar/core/llm/humanize.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/rate_limit_message.h"

namespace vokmar::core::llm {
namespace {

struct HumanizeCase {
  std::string name;
  // A factory returning a pointer to the base class lets one table hold different exception types,
  // while each object keeps its real type for the dynamic casts under test.
  std::function<std::shared_ptr<std::exception>()> make;
  int status;
  std::string message;  // exact text; empty: only `contains` is checked
  // The default lets a row with an exact message leave this out; a row that checks only a fragment
  // passes "" as `message` and fills this instead.
  std::string contains = {};
};

// Throws and catches to obtain the error as a value. RateLimitError must be caught first, because
// it is also an APIStatusError, and copying it as one would cut it down to the base class and lose
// the announced wait.
std::shared_ptr<std::exception> status(LLMRoute route, long code, std::string body = "{}",
                                       std::optional<std::string> retry_after = std::nullopt) {
  try {
    throw_status_error(route, code, std::move(body), std::move(retry_after));
  } catch (const RateLimitError& e) {
    return std::make_shared<RateLimitError>(e);
  } catch (const APIStatusError& e) {
    return std::make_shared<APIStatusError>(e);
  }
  // Not reached, since throw_status_error does not return.
  return nullptr;
}

const auto G = LLMRoute::gateway;
const auto D = LLMRoute::direct;

class Humanize : public ::testing::TestWithParam<HumanizeCase> {};

TEST_P(Humanize, StatusAndMessageByKindAndRoute) {
  const auto& c = GetParam();
  auto error = c.make();
  auto [code, text] = humanize_llm_error(*error);
  EXPECT_EQ(code, c.status);
  if (!c.message.empty()) {
    EXPECT_EQ(text, c.message);
  }
  // Shows the full text on failure, because the fragment alone would not tell which message was
  // chosen.
  if (!c.contains.empty()) {
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
  }
  EXPECT_FALSE(text.empty());
}

std::vector<HumanizeCase> cases() {
  // Captured by value in its row, because the factories run after cases() has returned and a
  // reference would dangle.
  const std::string body_wait = R"({"error":{"metadata":{"retry_after_seconds":9}}})";
  // The 404 and 401 pairs differ by route in status as well as text. The 403 and 408 rows cover
  // statuses without a message of their own, with and without a service message, and the transient
  // row pins that such an error counts as internal.
  return {
      {"not_found_gateway", [] { return status(G, 404); }, 502, "", "non è disponibile"},
      {"not_found_direct", [] { return status(D, 404); }, 400, "", "non trovato"},
      {"auth_gateway", [] { return status(G, 401); }, 401, "", "accesso"},
      {"auth_direct", [] { return status(D, 401); }, 400, "", "Chiave API"},
      {"rate_gateway_header", [] { return status(G, 429, "{}", "30"); }, 429, rate_limit_user_message(30)},
      {"rate_gateway_none", [] { return status(G, 429); }, 429, rate_limit_user_message(std::nullopt)},
      {"rate_direct_body_wait", [body_wait] { return status(D, 429, body_wait); }, 429, "",
       "Riprova tra 9 secondi."},
      {"rate_direct_none", [] { return status(D, 429); }, 429, "", "Riprova tra poco."},
      {"server_500_direct", [] { return status(D, 500); }, 503, "", "provider LLM"},
      {"server_503_gateway", [] { return status(G, 503); }, 503, "", "servizio AI"},
      {"bad_request_direct", [] { return status(D, 400); }, 400, "", "rifiutato"},
      {"unprocessable_gateway", [] { return status(G, 422); }, 400, "", "rifiutato"},
      {"permission_403", [] { return status(D, 403, R"({"error":{"message":"forbidden"}})"); }, 502,
       "Errore dal provider LLM: Error code: 403 - forbidden"},
      {"request_timeout_408", [] { return status(D, 408); }, 502, "Errore dal provider LLM: Error code: 408"},
      {"timeout", [] { return std::make_shared<APITimeoutError>("Request timed out.", D); }, 504, "",
       "tempo"},
      {"connection", [] { return std::make_shared<APIConnectionError>("Connection error.", G); }, 502, "",
       "connessione"},
      {"insecure_endpoint", [] { return std::make_shared<InsecureEndpointError>("https richiesto", D); }, 502,
       "Errore dal provider LLM: https richiesto"},
      {"unreadable_answer",
       [] { return std::make_shared<LLMResponseError>("Model answer is not a JSON object"); }, 502,
       "Errore dal provider LLM: Model answer is not a JSON object"},
      {"transient_is_internal", [] { return std::make_shared<LLMTransientError>("no choices"); }, 500,
       "Errore interno: no choices"},
      {"other_error", [] { return std::make_shared<std::runtime_error>("boom"); }, 500,
       "Errore interno: boom"},
  };
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, Humanize, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A wait of 0 is still a known wait and is printed as "0 secondi"; only a missing value gives "tra
// poco".
TEST(RateLimitUserMessage, WithAndWithoutWait) {
  EXPECT_EQ(rate_limit_user_message(std::nullopt),
            "Troppe richieste verso il servizio AI in questo momento. Riprova tra poco.");
  EXPECT_EQ(rate_limit_user_message(0),
            "Troppe richieste verso il servizio AI in questo momento. Riprova tra 0 secondi.");
  EXPECT_EQ(rate_limit_user_message(42),
            "Troppe richieste verso il servizio AI in questo momento. Riprova tra 42 secondi.");
}

}  // namespace
}  // namespace vokmar::core::llm
