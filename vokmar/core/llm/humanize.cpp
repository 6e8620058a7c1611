/*
 * Maps a caught exception to the HTTP status and Italian text shown to the operator.
 * humanize_llm_error tests the exception's type from specific to general and hands error answers
 * to status_error, which decides by status code and route. On the direct route the texts point to
 * the operator's own settings; on the gateway they suggest retrying, signing in again or asking
 * for assistance. The first match wins, so the order of the checks is part of the result.
 */
#include "vokmar/core/llm/humanize.h"

#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/rate_limit_message.h"

namespace vokmar::core::llm {

namespace {

// The returned status is the one for the operator's side, not a copy of the service's: on the
// direct route a 404 or a 401 becomes 400, because the model name, address or key in the settings
// is what needs changing.
std::pair<int, std::string> status_error(const APIStatusError& e) {
  const bool gateway = e.route() == LLMRoute::gateway;
  const long status = e.status();
  if (status == 404) {
    if (gateway)
      return {502,
              "Il modello AI richiesto non è disponibile sul servizio Vokmar. Riprova più tardi o contatta "
              "l'assistenza."};
    return {400,
            "Modello o endpoint non trovato dal provider LLM: verifica il nome del modello e l'indirizzo del "
            "provider "
            "nelle impostazioni."};
  }
  if (status == 401) {
    if (gateway) return {401, "Sessione scaduta o non valida: effettua di nuovo l'accesso."};
    return {400, "Chiave API del provider LLM non valida o revocata: verifica la chiave nelle impostazioni."};
  }
  // Tested by type rather than by number, since only RateLimitError can tell the announced wait. A
  // wait of 9 on the direct route ends in "Riprova tra 9 secondi."; without one the text says
  // "Riprova tra poco."
  if (const auto* limited = dynamic_cast<const RateLimitError*>(&e)) {
    auto wait = limited->retry_after_seconds();
    if (gateway) return {429, rate_limit_user_message(wait)};
    std::string text = "Il provider LLM ha raggiunto il limite di richieste. ";
    text += wait ? "Riprova tra " + std::to_string(*wait) + " secondi." : std::string("Riprova tra poco.");
    return {429, text};
  }
  if (status >= 500) {
    if (gateway)
      return {503,
              "Il servizio AI è momentaneamente non disponibile o sovraccarico. Riprova tra qualche minuto."};
    return {503,
            "Il provider LLM è momentaneamente non disponibile o sovraccarico. Riprova tra qualche minuto."};
  }
  if (status == 400 || status == 422) {
    if (gateway) return {400, "Il servizio AI ha rifiutato la richiesta. Riprova o contatta l'assistenza."};
    return {400,
            "Il provider LLM ha rifiutato la richiesta: verifica il modello scelto e la configurazione del "
            "provider."};
  }
  // Statuses without a text of their own, such as 403 or 408, end here. what() supplies the code
  // and at most 200 code points of the service's message, for example "Error code: 403 -
  // forbidden".
  return {502, "Errore dal provider LLM: " + std::string(e.what())};
}

}  // namespace

std::pair<int, std::string> humanize_llm_error(const std::exception& error) {
  // Building the texts allocates memory and can throw; the handler below then answers with a fixed
  // text that does not use the error at all.
  try {
    if (const auto* e = dynamic_cast<const APIStatusError*>(&error)) return status_error(*e);
    if (const auto* e = dynamic_cast<const APITimeoutError*>(&error)) {
      if (e->route() == LLMRoute::gateway)
        return {504, "Il servizio AI non ha risposto in tempo. Riprova tra poco."};
      return {504, "Il provider LLM non ha risposto in tempo. Riprova tra poco."};
    }
    if (const auto* e = dynamic_cast<const APIConnectionError*>(&error)) {
      if (e->route() == LLMRoute::gateway)
        return {502, "Impossibile raggiungere il servizio AI: verifica la connessione a internet."};
      return {502,
              "Impossibile raggiungere il provider LLM: verifica la connessione a internet e l'indirizzo del "
              "provider."};
    }
    // Must stay after the checks above, because every APIError matches here, status errors and
    // time-outs included. InsecureEndpointError arrives this way. LLMTransientError belongs to
    // neither type and goes on to the 500 below.
    if (dynamic_cast<const APIError*>(&error) || dynamic_cast<const LLMResponseError*>(&error))
      return {502, "Errore dal provider LLM: " + std::string(error.what())};
    return {500, "Errore interno: " + std::string(error.what())};
  } catch (...) {
    return {500, "Errore interno"};
  }
}

}  // namespace vokmar::core::llm
