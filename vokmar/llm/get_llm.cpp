#include "vokmar/llm/get_llm.h"

#include <mutex>

#include "vokmar/account/errors.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/mock.h"

namespace vokmar::llm {

namespace {

std::mutex mu;
std::shared_ptr<core::llm::LLMClient> default_client;  // guarded by mu
TokenProvider registered_token;                   // guarded by mu

std::string gateway_token() {
  TokenProvider provider;
  {
    std::lock_guard lock(mu);
    provider = registered_token;
  }
  if (!provider) throw account::NoSessionError("Sessione non disponibile: effettua di nuovo l'accesso.");
  // A renewal that failed for a passing reason is retryable like any transient model failure;
  // the account session's own rate-limit error never leaves the model client.
  try {
    return provider();
  } catch (const account::RateLimitedError&) {
    throw core::llm::LLMTransientError("Rinnovo della sessione limitato dal servizio account: riprova tra poco.");
  } catch (const account::CloudBackendError&) {
    throw core::llm::LLMTransientError("Servizio account non raggiungibile per il rinnovo della sessione.");
  }
}

ModelNames configured_models() {
  const Settings& s = get_settings();
  return ModelNames{s.llm_model_generation, s.llm_model_research};
}

}  // namespace

std::shared_ptr<core::llm::LLMClient> get_llm(bool mock) {
  if (mock) return std::make_shared<core::llm::MockLLMClient>();
  std::lock_guard lock(mu);
  if (!default_client)
    default_client = std::make_shared<HttpLLMClient>(route_from_settings(get_settings()), configured_models,
                                                     gateway_token, chat_transport());
  return default_client;
}

void reset_llm() {
  std::lock_guard lock(mu);
  default_client.reset();
}

void set_gateway_token_provider(TokenProvider provider) {
  std::lock_guard lock(mu);
  registered_token = std::move(provider);
}

}  // namespace vokmar::llm
