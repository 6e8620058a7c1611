/*
 * Talks to the account service over HTTP with JSON bodies and turns each answer into a value or a
 * typed exception. Each call builds a request and passes it through exchange(), which refuses
 * insecure destinations and wraps transport failures. The call then compares the status with the
 * single one it expects; anything else goes to raise_for_error() with the error table of that
 * call. Only after that is the body parsed as a success. The object keeps no tokens: callers pass
 * them in and store the pairs they get back.
 */
#include "vokmar/account/cloud_backend.h"

#include <cctype>
#include <charconv>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"

namespace vokmar::account {

namespace json = boost::json;

namespace {

// One instance per exception type gives the tables a plain function to store, so an error code
// maps directly to the type that is thrown.
template <class E>
void raise_as(const std::string& message) {
  throw E(message);
}

std::string json_text(const json::object& o) { return json::serialize(o); }

}  // namespace

const ErrorTable& login_errors() {
  static const ErrorTable t{{"invalid_credentials", raise_as<InvalidCredentialsError>},
                            {"account_suspended", raise_as<AccountSuspendedError>}};
  return t;
}

const ErrorTable& refresh_errors() {
  static const ErrorTable t{{"invalid_refresh_token", raise_as<InvalidRefreshTokenError>},
                            {"expired_refresh_token", raise_as<ExpiredRefreshTokenError>},
                            {"refresh_reuse_detected", raise_as<RefreshReuseDetectedError>},
                            {"account_suspended", raise_as<AccountSuspendedError>}};
  return t;
}

const ErrorTable& me_errors() {
  static const ErrorTable t{{"invalid_license", raise_as<InvalidSessionTokenError>},
                            {"account_suspended", raise_as<AccountSuspendedError>}};
  return t;
}

// Both suspension codes end in AccountSuspendedError, so callers cannot tell a suspended
// organization from a suspended account by type.
const ErrorTable& org_member_errors() {
  static const ErrorTable t{{"invalid_license", raise_as<InvalidSessionTokenError>},
                            {"forbidden", raise_as<ForbiddenError>},
                            {"account_suspended", raise_as<AccountSuspendedError>},
                            {"organization_suspended", raise_as<AccountSuspendedError>},
                            {"account_exists", raise_as<AccountExistsError>},
                            {"owner_protected", raise_as<OwnerProtectedError>},
                            {"self_target_forbidden", raise_as<SelfTargetForbiddenError>},
                            {"membership_not_found", raise_as<MembershipNotFoundError>}};
  return t;
}

// Empty, so an error code sent with a 4xx answer to a logout becomes UnexpectedClientError, apart
// from the cases raise_for_error() settles before it looks at the table.
const ErrorTable& logout_errors() {
  static const ErrorTable t;
  return t;
}

namespace detail {

// An empty body is a parse error too, so a call whose success carries no content must not come
// through here, as delete_org_member() does not.
json::object parse_json(const net::HttpResponse& response) {
  boost::system::error_code ec;
  json::value v = json::parse(response.body, ec);
  if (ec) throw CloudBackendError("invalid JSON in response: " + ec.message());
  if (!v.is_object()) throw CloudBackendError("expected JSON object in response, got non-dict");
  return std::move(v.get_object());
}

// Accepts only a whole number of seconds: " +120 " gives 120 and "-5" gives -5, while the date
// form of the header, "1.5" and a number too large for 64 bits give none.
std::optional<std::int64_t> parse_retry_after(const net::HttpResponse& response) {
  auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  std::string_view s = *value;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars would accept a minus sign itself, so "+-5" is stopped here by the digits-only test.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return negative ? -n : n;
}

// Never fails on a bad body, so a 429 keeps its own type even when the answer is not JSON. A
// message that is not a string is returned as JSON text, for example 5 as "5"; an empty string is
// returned as it is, not replaced by the fallback.
std::string safe_message(const net::HttpResponse& response, const std::string& fallback) {
  boost::system::error_code ec;
  json::value v = json::parse(response.body, ec);
  if (ec || !v.is_object()) return fallback;
  auto it = v.get_object().find("message");
  if (it == v.get_object().end()) return fallback;
  if (it->value().is_string()) return std::string(it->value().get_string());
  return json::serialize(it->value());
}

// Never returns normally. The callers rely on that: after it they parse the body as a success. It
// also receives unexpected 2xx answers, such as 200 where 201 was due.
void raise_for_error(const net::HttpResponse& response, const ErrorTable& table) {
  const long status = response.status;
  // 429 and 5xx are settled before the body is required to be JSON, since such answers may come
  // from a proxy with an HTML page.
  if (status == 429) throw RateLimitedError(safe_message(response, "rate limited"), parse_retry_after(response));
  if (status >= 500) throw CloudBackendError("HTTP " + std::to_string(status) + " from cloud backend");

  boost::system::error_code ec;
  json::value v = json::parse(response.body, ec);
  if (ec || !v.is_object()) throw CloudBackendError("HTTP " + std::to_string(status) + " with non-JSON body");
  const json::object& body = v.get_object();
  // A missing member and one that is not a string both count as empty, and an empty code skips the
  // table.
  auto text_member = [&body](std::string_view key) {
    auto it = body.find(key);
    return it != body.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
  };
  const std::string code = text_member("error_code");
  const std::string message = text_member("message");

  if (status == 422 && code == "validation_error")
    throw BackendValidationError(message.empty() ? "Richiesta non valida" : message);
  if (!code.empty()) {
    // The code alone picks the exception, whatever the status. With login_errors(),
    // "invalid_credentials" becomes InvalidCredentialsError; with logout_errors() the same code on
    // a 401 falls through to UnexpectedClientError.
    auto it = table.find(code);
    if (it != table.end()) {
      it->second(message);
      throw CloudBackendError("unreachable");  // every table entry throws
    }
  }
  const std::string detail = "HTTP " + std::to_string(status) + " error_code='" + code + "': " + message;
  if (!code.empty() && status >= 400 && status <= 499) throw UnexpectedClientError(detail);
  throw CloudBackendError(detail);
}

}  // namespace detail

CloudBackend::CloudBackend(std::optional<std::string> base_url, std::shared_ptr<net::HttpTransport> client,
                           std::optional<double> timeout) {
  // Settings are read only when an argument is missing. A given client keeps its own time limits:
  // the timeout is used only to build the default transport.
  if (!base_url || !timeout) {
    const Settings& s = get_settings();
    if (!base_url) base_url = s.cloud_base_url;
    if (!timeout) timeout = static_cast<double>(s.http_timeout_seconds);
  }
  // Trailing slashes go because each path starts with one; otherwise the joined URL would hold a
  // double slash.
  base_url_ = *base_url;
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  client_ = client ? std::move(client) : std::make_shared<net::CurlTransport>(net::options_with_timeout(*timeout));
}

net::HttpResponse CloudBackend::exchange(net::HttpRequest request, const std::string& failure_prefix) {
  // Checked before sending, because requests carry passwords and tokens. The log gets only scheme
  // and host, and both stay empty when the base URL cannot be parsed.
  if (!net::is_secure_destination(request.url)) {
    std::string scheme, host;
    if (auto u = boost::urls::parse_uri(base_url_)) {
      scheme = std::string(u->scheme());
      host = std::string(u->encoded_host());
    }
    core::log::warning("account.insecure_service_url", {{"scheme", scheme}, {"host", host}});
    throw CloudBackendError(INSECURE_BASE_URL_MESSAGE);
  }
  try {
    return client_->send(request);
  } catch (const net::HttpTransportError& e) {
    // The transport error stays nested inside, so callers catch one family of errors and the cause
    // can still be unwrapped.
    std::throw_with_nested(CloudBackendError(failure_prefix + e.what()));
  }
}

// For calls without an access token whose success carries a JSON object. logout() builds its own
// request because it ignores the body of a success.
json::object CloudBackend::post(const std::string& path, const json::object& body, long expected,
                                const ErrorTable& table) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = base_url_ + path;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json_text(body);
  net::HttpResponse resp = exchange(std::move(req), "network error on " + path + ": ");
  if (resp.status != expected) detail::raise_for_error(resp, table);
  return detail::parse_json(resp);
}

// Returns the raw response and leaves the status to the caller, since success is 200, 201 or 204
// depending on the call. A null body sends neither content nor Content-Type, which differs from an
// empty object, sent as "{}".
net::HttpResponse CloudBackend::authed_request(const std::string& method, const std::string& path,
                                               std::string_view access_token, const json::object* body,
                                               const net::HeaderList* params) {
  net::HttpRequest req;
  req.method = method;
  req.url = params ? net::with_query(base_url_ + path, *params) : base_url_ + path;
  req.headers = {{"Authorization", "Bearer " + std::string(access_token)}};
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = json_text(*body);
  }
  return exchange(std::move(req), "network error on " + method + " " + path + ": ");
}

TokenPair CloudBackend::login(std::string_view email, std::string_view password) {
  json::object body{{"email", email}, {"password", password}};
  return TokenPair::from_login_response(post("/v1/auth/login", body, 200, login_errors()));
}

TokenPair CloudBackend::refresh(std::string_view refresh_token) {
  json::object body{{"refresh_token", refresh_token}};
  return TokenPair::from_login_response(post("/v1/auth/refresh", body, 200, refresh_errors()));
}

void CloudBackend::logout(std::optional<std::string_view> refresh_token) {
  json::object body;
  // Without a token the request still goes out, with "{}" as its body.
  if (refresh_token) body["refresh_token"] = *refresh_token;
  const std::string path = "/v1/auth/logout";
  net::HttpRequest req;
  req.method = "POST";
  req.url = base_url_ + path;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json_text(body);
  net::HttpResponse resp = exchange(std::move(req), "network error on " + path + ": ");
  if (resp.status != 200) detail::raise_for_error(resp, logout_errors());
}

SessionInfo CloudBackend::me(std::string_view access_token) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = base_url_ + "/v1/auth/me";
  req.headers = {{"Authorization", "Bearer " + std::string(access_token)}};
  net::HttpResponse resp = exchange(std::move(req), "network error on /v1/auth/me: ");
  if (resp.status != 200) detail::raise_for_error(resp, me_errors());
  return SessionInfo::from_response(detail::parse_json(resp));
}

json::object CloudBackend::list_org_members(std::string_view access_token, std::int64_t limit, std::int64_t offset) {
  net::HeaderList params{{"limit", std::to_string(limit)}, {"offset", std::to_string(offset)}};
  net::HttpResponse resp = authed_request("GET", "/v1/org/members/", access_token, nullptr, &params);
  if (resp.status != 200) detail::raise_for_error(resp, org_member_errors());
  return detail::parse_json(resp);
}

json::object CloudBackend::create_org_member(std::string_view access_token, std::string_view email) {
  json::object body{{"email", email}};
  net::HttpResponse resp = authed_request("POST", "/v1/org/members/", access_token, &body, nullptr);
  if (resp.status != 201) detail::raise_for_error(resp, org_member_errors());
  return detail::parse_json(resp);
}

json::object CloudBackend::update_org_member(std::string_view access_token, std::string_view membership_id,
                                             const MemberUpdate& update) {
  // Only the fields that are set are sent, so an absent role or status is left out of the request
  // and not sent as null.
  json::object body;
  if (update.role) body["role"] = *update.role;
  if (update.status) body["status"] = *update.status;
  net::HttpResponse resp = authed_request("PATCH", "/v1/org/members/" + std::string(membership_id) + "/",
                                          access_token, &body, nullptr);
  if (resp.status != 200) detail::raise_for_error(resp, org_member_errors());
  return detail::parse_json(resp);
}

void CloudBackend::delete_org_member(std::string_view access_token, std::string_view membership_id) {
  net::HttpResponse resp = authed_request("DELETE", "/v1/org/members/" + std::string(membership_id) + "/",
                                          access_token, nullptr, nullptr);
  // 204 has no content, so nothing is parsed.
  if (resp.status != 204) detail::raise_for_error(resp, org_member_errors());
}

std::unique_ptr<ZarnBackend> get_backend() { return std::make_unique<CloudBackend>(); }

}  // namespace vokmar::account
