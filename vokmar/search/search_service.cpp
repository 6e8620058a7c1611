/*
 * Connects SerperClient to the settings, the account session and the rate-limit failure, and holds
 * the one shared client. A real search calls back into these functions: serper_settings first,
 * fresh_search_token only when no personal key is set, and make_rate_limited_error once the
 * attempts are used up. Because the client holds functions and not values, a changed key or
 * session takes effect at the next search without building a new client.
 */
#include "vokmar/search/search_service.h"

#include <mutex>

#include "vokmar/account/errors.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/config/settings.h"

namespace vokmar::search {

namespace {

// Used when the verification itself fails. The message below is for a verification that passes but
// leaves no token pair to read.
constexpr const char* LOGIN_AGAIN_MESSAGE =
    "La sessione dell'account è assente o scaduta: accedi di nuovo dalla schermata Impostazioni per usare la "
    "ricerca web.";
constexpr const char* LOGIN_REQUIRED_MESSAGE =
    "Nessuna sessione dell'account attiva: accedi dalla schermata Impostazioni per usare la ricerca web. Nelle "
    "build di sviluppo puoi inserire la chiave personale SERPER_API_KEY nella sezione API e modelli delle "
    "impostazioni, così la ricerca va direttamente al servizio senza passare dal gateway.";

// Guards the creation and the reading of g_default_client.
std::mutex g_default_mu;
std::shared_ptr<SerperClient> g_default_client;

}  // namespace

SerperSettings serper_settings() {
  const Settings& s = get_settings();
  return SerperSettings{s.serper_api_key, s.cloud_base_url};
}

std::string fresh_search_token() {
  try {
    // Must come before the read below, which then sees the pair as the verification left it.
    account::get_verifier().verify(/*force_refresh=*/true);
  } catch (const account::NoSessionError&) {
    // Works only inside a handler, where the session error being handled becomes the nested cause.
    std::throw_with_nested(SearchLoginRequiredError(LOGIN_AGAIN_MESSAGE));
  } catch (const account::SessionExpiredError&) {
    std::throw_with_nested(SearchLoginRequiredError(LOGIN_AGAIN_MESSAGE));
  }
  const std::optional<account::TokenPair> pair = account::read_token_pair();
  if (!pair) throw SearchLoginRequiredError(LOGIN_REQUIRED_MESSAGE);
  return pair->access_token;
}

std::exception_ptr make_rate_limited_error(std::optional<std::int64_t> retry_after) {
  return std::make_exception_ptr(account::RateLimitedError(std::string(SEARCH_RATE_LIMITED_MESSAGE), retry_after));
}

std::shared_ptr<SerperClient> make_search_client(SerperClientOptions options) {
  // The token function is looked up at each use, not bound when the client is built.
  return std::make_shared<SerperClient>(&serper_settings, [] { return fresh_search_token(); },
                                        &make_rate_limited_error, std::move(options));
}

std::shared_ptr<SerperClient> get_search(bool mock) {
  // Mock clients are returned before the lock is taken and leave the shared one untouched.
  if (mock) {
    SerperClientOptions options;
    options.mock = true;
    return make_search_client(std::move(options));
  }
  std::lock_guard lock(g_default_mu);
  if (!g_default_client) g_default_client = make_search_client({});
  return g_default_client;
}

}  // namespace vokmar::search
