/*
 * Turns results and errors of the account service into the JSON answers and status codes of the
 * auth routes. Login gets a token pair from the backend, stores it through the verifier and reads
 * the identity back from storage; refresh, me and logout then work on that stored pair. Trouble
 * with the local operator records is only logged and leaves the answer as it is.
 */
#include "vokmar/account/routes.h"

#include <boost/json.hpp>

#include "vokmar/account/backend.h"
#include "vokmar/account/operator_sync.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/http/http_error.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"

namespace vokmar::account {

namespace json = boost::json;
namespace log = core::log;
using http::HttpError;
using http::RequestContext;

namespace {

// Both members are present in either case; without an identity `license` is null.
json::object auth_response(bool ok, std::optional<json::object> license) {
  json::object o;
  o["ok"] = ok;
  if (license) o["license"] = std::move(*license);
  else o["license"] = nullptr;
  return o;
}

log::Value optional_value(const std::optional<std::string>& v) {
  return v ? log::Value(*v) : log::Value(nullptr);
}

void align_operator(const SessionInfo& identity) {
  try {
    sync_local_operator(identity);
  } catch (const std::exception& e) {
    log::warning("auth.operator_sync_failed", {{"error", std::string(e.what())}});
  }
}

// A failed lookup is logged on its own; a failed creation is logged as any failed alignment.
void ensure_operator(const SessionInfo& identity) {
  bool exists = false;
  try {
    exists = local_operator_exists(identity);
  } catch (const std::exception& e) {
    log::warning("auth.operator_ensure_failed", {{"error", std::string(e.what())}});
    // Whether the operator exists is unknown here, so no creation is tried and one failure gives
    // one warning.
    return;
  }
  if (!exists) align_operator(identity);
}

// The identity of the stored session, or none on any session error.
std::optional<SessionInfo> current_identity() {
  try {
    return get_verifier().verify();
  } catch (const SessionError&) {
    return std::nullopt;
  }
}

std::string rate_limited_detail(const RateLimitedError& e) {
  std::string detail = "Troppe richieste.";
  // A wait of 30 gives "Troppe richieste. Riprova fra 30s."
  if (auto wait = e.retry_after_seconds) detail += " Riprova fra " + std::to_string(*wait) + "s.";
  return detail;
}

json::object login(const LoginRequest& body) {
  TokenPair pair;
  try {
    // Only the e-mail is trimmed; spaces may belong to the password.
    pair = get_backend()->login(core::text::strip(body.email), body.password);
  } catch (const InvalidCredentialsError& e) {
    throw HttpError(401, std::string(e.what()));
  } catch (const AccountSuspendedError& e) {
    throw HttpError(403, std::string(e.what()));
  } catch (const RateLimitedError& e) {
    throw HttpError(429, rate_limited_detail(e));
  } catch (const BackendValidationError& e) {
    throw HttpError(400, "Richiesta non valida: " + std::string(e.what()));
  } catch (const CloudBackendError& e) {
    throw HttpError(503, "Servizio non disponibile: " + std::string(e.what()));
  } catch (const SessionRecordError& e) {
    // A success answer without what a pair needs (no license, a token that is not text): the
    // service misbehaves like one answering garbage.
    throw HttpError(503, "Servizio non disponibile: " + std::string(e.what()));
  }
  // Reached only when the backend returned a pair, so a refused login stores nothing here.
  get_verifier().store_token_pair(pair);
  // Relies on a login pair carrying its license; an answer without one has ended above as a 503.
  align_operator(*pair.license);
  log::info("auth.login", {{"account", optional_value(pair.license->zarn_account_id)}});
  // Reads the stored pair back through verification. A token that does not verify still answers ok
  // true, with a null license.
  std::optional<SessionInfo> identity = current_identity();
  return auth_response(true, identity ? std::optional(identity->to_dict()) : std::nullopt);
}

json::object refresh() {
  SessionInfo identity;
  try {
    identity = get_verifier().verify(true);
  } catch (const SessionError& e) {
    // Here a session error reaches the client as a 401 with its text, while current_identity()
    // turns it into no identity.
    throw HttpError(401, std::string(e.what()));
  }
  align_operator(identity);
  return auth_response(true, identity.to_dict());
}

json::object me() {
  std::optional<SessionInfo> identity = current_identity();
  // Having no session is a normal answer with status 200, not an error.
  if (!identity) return auth_response(false, std::nullopt);
  ensure_operator(*identity);
  return auth_response(true, identity->to_dict());
}

json::object logout() {
  // Must come before clear_token(), because the service call needs the stored refresh token. With
  // no pair the service is not called.
  if (std::optional<TokenPair> pair = read_token_pair()) {
    try {
      get_backend()->logout(pair->refresh_token);
    } catch (const SessionError& e) {
      log::warning("auth.logout.cloud_failed", {{"error", std::string(e.what())}});
    }
  }
  // Also runs after a SessionError from the service, so the local session ends anyway.
  get_verifier().clear_token();
  log::info("auth.logout");
  return auth_response(false, std::nullopt);
}

}  // namespace

http::Router router() {
  http::Router r;
  // The return type is written out because a lambda that only throws would be deduced as void.
  r.post("/signup", [](RequestContext&) -> json::value { throw HttpError(503, SIGNUP_REFUSED_DETAIL); });
  r.post("/login", [](RequestContext&, const LoginRequest& body) { return json::value(login(body)); });
  r.post("/refresh", [](RequestContext&) { return json::value(refresh()); });
  r.get("/me", [](RequestContext&) { return json::value(me()); });
  r.post("/logout", [](RequestContext&) { return json::value(logout()); });
  return r;
}

}  // namespace vokmar::account
