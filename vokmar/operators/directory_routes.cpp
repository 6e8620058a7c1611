/*
 * Serves the operators directory over HTTP by checking each request and handing it to the account
 * backend. The handlers share one path: input is checked, the caller's role is required, a token
 * is fetched, and the backend's session errors become HTTP answers through map_cloud_error. The
 * local checks come first, so a malformed or forbidden request costs no session check and no
 * backend call. Nothing is kept between requests.
 */
#include "vokmar/operators/directory_routes.h"

#include <charconv>

#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/http/json_body.h"

namespace vokmar::operators {

namespace json = boost::json;
namespace log = core::log;
using http::HttpError;
using http::RequestContext;

namespace {

// Throws a validation error holding a single issue. Being noreturn, it lets the code after a
// failed check rely on the condition that was tested.
[[noreturn]] void invalid(std::string type, json::array loc, std::string msg, json::value input) {
  throw http::RequestValidationError({{std::move(type), std::move(loc), std::move(msg), std::move(input)}});
}

// Spelled-out ranges do not depend on the locale and accept ASCII only, unlike isalnum, which is
// also undefined for negative char values.
bool membership_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A missing parameter gives the fallback, but one that is present and empty is an error. With
// bounds 1 to 200, "+50" gives 50, "0" fails as greater_than_equal, "201" as less_than_equal and
// "12x" as int_parsing. An empty `hi` means no upper bound.
std::int64_t query_int(const RequestContext& ctx, const char* name, std::int64_t fallback, std::int64_t lo,
                       std::optional<std::int64_t> hi) {
  std::optional<std::string> raw = ctx.query(name);
  if (!raw) return fallback;
  const json::array loc{"query", name};
  std::string_view digits = *raw;
  // from_chars accepts a leading minus but no plus, so one plus is dropped by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing must reach the last character, or "12x" would pass as 12. A number too large for 64
  // bits sets ec and so is reported as int_parsing, not as out of bounds.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    invalid("int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", json::string(*raw));
  if (value < lo)
    invalid("greater_than_equal", loc, "Input should be greater than or equal to " + std::to_string(lo), json::string(*raw));
  if (hi && value > *hi)
    invalid("less_than_equal", loc, "Input should be less than or equal to " + std::to_string(*hi), json::string(*raw));
  return value;
}

// The logged-in operator's access token, verified (and rotated when expired) just now.
std::string fresh_token() {
  std::string token;
  // SessionError is caught last so that it takes only what the first two leave: an outage or a
  // rate limit says nothing about the session and must not send the operator back to the login. A
  // rate limit is a 503 here, but a 429 when a directory operation meets it.
  try {
    token = account::fresh_access_token();
  } catch (const account::CloudBackendError&) {
    std::throw_with_nested(http::ServiceUnavailable(SERVICE_UNAVAILABLE_DETAIL));
  } catch (const account::RateLimitedError&) {
    std::throw_with_nested(http::ServiceUnavailable(SERVICE_UNAVAILABLE_DETAIL));
  } catch (const account::SessionError&) {
    std::throw_with_nested(HttpError(401, SESSION_INVALID_DETAIL));
  }
  // An empty token without an exception counts as no session, so the backend is not called with
  // it.
  if (token.empty()) throw HttpError(401, SESSION_INVALID_DETAIL);
  return token;
}

// Runs one directory operation, answering the service's refusals.
template <class F>
auto forwarding(F&& operation) {
  try {
    return operation(*account::get_backend());
  } catch (const account::SessionError& e) {
    // The router gets the translated HttpError, with the account error nested inside as its cause.
    // Exceptions of other types pass through untouched.
    std::throw_with_nested(map_cloud_error(e));
  }
}

http::Response no_content() {
  http::Response r;
  r.status = 204;
  return r;
}

json::object list_operators(RequestContext& ctx) {
  const Page page = read_page(ctx);
  access::require_manage_role(ctx);
  const std::string token = fresh_token();
  return forwarding([&](account::ZarnBackend& b) { return b.list_org_members(token, page.limit, page.offset); });
}

http::Response create_operator(RequestContext& ctx, const CreateOperatorRequest& body) {
  access::require_manage_role(ctx);
  // The stripped address is the one sent on, and one made of blanks alone counts as missing.
  const std::string email(core::text::strip(body.email));
  if (email.empty()) throw http::BadRequest(EMAIL_REQUIRED_DETAIL);
  const std::string token = fresh_token();
  json::object created = forwarding([&](account::ZarnBackend& b) { return b.create_org_member(token, email); });
  // Logs the event name alone, because `created` can hold the generated password.
  log::info("operator.provisioned");
  return http::Response::json(created, 201);
}

json::object update_operator(RequestContext& ctx, const json::value& body) {
  const std::string& membership_id = ctx.path_param("membership_id");
  validate_membership_id(membership_id);
  // Parsed before the role check, so a malformed body is a 422 whoever sends it.
  const account::MemberUpdate update = read_member_update(body);
  access::require_manage_role(ctx);
  const std::string token = fresh_token();
  json::object current =
      forwarding([&](account::ZarnBackend& b) { return b.update_org_member(token, membership_id, update); });
  log::info("operator.updated");
  return current;
}

http::Response delete_operator(RequestContext& ctx) {
  const std::string& membership_id = ctx.path_param("membership_id");
  validate_membership_id(membership_id);
  access::require_manage_role(ctx);
  const std::string token = fresh_token();
  // Does not go through forwarding, which would turn MembershipNotFoundError into a 404 before it
  // could be treated as success here. For the same reason its handler stands before the general
  // one.
  try {
    account::get_backend()->delete_org_member(token, membership_id);
  } catch (const account::MembershipNotFoundError&) {
    // Already gone: a stale list or a second click ends like the first removal.
    log::info("operator.remove_noop");
    return no_content();
  } catch (const account::SessionError& e) {
    std::throw_with_nested(map_cloud_error(e));
  }
  log::info("operator.removed");
  return no_content();
}

}  // namespace

// Tests the dynamic type line by line, and the first match wins, so a type derived from another
// listed one has to stand above it. An error that matches none becomes a 503.
http::HttpError map_cloud_error(const account::SessionError& e) {
  using namespace account;
  if (const auto* limited = dynamic_cast<const RateLimitedError*>(&e)) {
    std::string detail = "Troppe richieste.";
    // The wait is optional: 30 gives "Troppe richieste. Riprova fra 30s.", and without it the
    // first sentence stands alone.
    if (limited->retry_after_seconds) detail += " Riprova fra " + std::to_string(*limited->retry_after_seconds) + "s.";
    return HttpError(429, detail);
  }
  if (dynamic_cast<const AccountExistsError*>(&e)) return HttpError(409, "Esiste già un operatore con questa email.");
  if (dynamic_cast<const OwnerProtectedError*>(&e))
    return HttpError(403, "Il proprietario dell'organizzazione si gestisce dalla console di ZARN.");
  if (dynamic_cast<const SelfTargetForbiddenError*>(&e)) return HttpError(403, "Non puoi sospendere o rimuovere te stesso.");
  if (dynamic_cast<const ForbiddenError*>(&e)) return HttpError(403, access::MANAGE_ROLE_DETAIL);
  if (dynamic_cast<const AccountSuspendedError*>(&e)) return HttpError(403, "Account o organizzazione sospesi.");
  if (dynamic_cast<const MembershipNotFoundError*>(&e)) return HttpError(404, "Operatore non trovato.");
  if (dynamic_cast<const BackendValidationError*>(&e)) return HttpError(400, "Richiesta non valida.");
  if (dynamic_cast<const InvalidSessionTokenError*>(&e)) return HttpError(401, SESSION_INVALID_DETAIL);
  return HttpError(503, SERVICE_UNAVAILABLE_DETAIL);
}

void validate_membership_id(std::string_view id) {
  bool ok = !id.empty();
  // Once false, ok stays false: "ab/c" fails at the slash, and an empty id before the loop begins.
  for (char c : id) ok = ok && membership_char(c);
  if (!ok)
    invalid("string_pattern_mismatch", json::array{"path", "membership_id"},
            "String should match pattern '^[A-Za-z0-9_-]+$'", json::string(id));
}

Page read_page(const RequestContext& ctx) {
  Page page;
  page.limit = query_int(ctx, "limit", DEFAULT_PAGE_LIMIT, 1, MAX_PAGE_LIMIT);
  page.offset = query_int(ctx, "offset", 0, 0, std::nullopt);
  return page;
}

// Gathers the issues of all members before throwing, so the caller sees them together:
// {"role":"owner","x":1} gives a literal_error and an extra_forbidden. A body that is not an
// object fails at once. An empty object passes and yields an update with nothing set.
account::MemberUpdate read_member_update(const json::value& body) {
  const json::object* o = body.if_object();
  if (!o) invalid("model_type", json::array{"body"}, "Input should be a valid object", http::bounded_input(body));
  std::vector<http::ValidationIssue> issues;
  account::MemberUpdate update;
  const auto choice = [&](std::string_view key, std::string_view a, std::string_view b, const json::value& v,
                          std::optional<std::string>& out) {
    // Null leaves the field unset, the same as leaving the member out.
    if (v.is_null()) return;
    if (const json::string* s = v.if_string(); s && (*s == a || *s == b)) {
      out = std::string(*s);
      return;
    }
    issues.push_back({"literal_error", json::array{"body", json::string(key)},
                      "Input should be '" + std::string(a) + "' or '" + std::string(b) + "'", http::bounded_input(v)});
  };
  for (const auto& [key, value] : *o) {
    if (key == "role")
      choice(key, "admin", "member", value, update.role);
    else if (key == "status")
      choice(key, "active", "suspended", value, update.status);
    else
      issues.push_back({"extra_forbidden", json::array{"body", json::string(key)}, "Extra inputs are not permitted",
                        http::bounded_input(value)});
  }
  if (!issues.empty()) throw http::RequestValidationError(std::move(issues));
  return update;
}

http::Router directory_router() {
  http::Router r;
  // Paths are relative: the empty one is the directory itself. The name in braces below must match
  // the key the handlers give to path_param.
  r.get("", list_operators).name = "list_operators";
  r.post("", create_operator).name = "create_operator";
  r.patch("/{membership_id}", update_operator).name = "update_operator";
  r.del("/{membership_id}", delete_operator).name = "delete_operator";
  return r;
}

}  // namespace vokmar::operators
