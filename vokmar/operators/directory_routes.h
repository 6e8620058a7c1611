#pragma once
// /api/operators: the organisation's operators directory, kept by the account service. Each
// route forwards the request with the logged-in operator's own, freshly verified access token
// and passes the service's answer through unchanged; nothing is stored here. The password that
// the service generates for a new operator travels only in the answer to the caller.
//
// Order of checks on every route: the request's shape (422), the caller's role (403), for a
// creation the e-mail (400), the session (401, or 503 while the service cannot be reached), then
// the service's own refusals as map_cloud_error translates them. Plain handlers: the session
// check and the service call block.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include "vokmar/account/backend.h"
#include "vokmar/account/errors.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/router.h"

namespace vokmar::operators {

inline constexpr const char* EMAIL_REQUIRED_DETAIL = "L'email è obbligatoria.";
inline constexpr const char* SESSION_INVALID_DETAIL = "Sessione non valida. Effettua di nuovo il login.";
inline constexpr const char* SERVICE_UNAVAILABLE_DETAIL = "Servizio non disponibile. Riprova più tardi.";

inline constexpr std::int64_t DEFAULT_PAGE_LIMIT = 50;
inline constexpr std::int64_t MAX_PAGE_LIMIT = 200;

struct CreateOperatorRequest {
  std::string email;
};
BOOST_DESCRIBE_STRUCT(CreateOperatorRequest, (), (email))

// The answer to an account-service error of a directory operation (status and detail).
http::HttpError map_cloud_error(const account::SessionError& error);

// 422 unless the id is one or more ASCII letters, digits, underscores or hyphens.
void validate_membership_id(std::string_view membership_id);

struct Page {
  std::int64_t limit = DEFAULT_PAGE_LIMIT;
  std::int64_t offset = 0;
};
// `limit` (1 to 200, default 50) and `offset` (at least 0, default 0) from the query; 422 for a
// value that is not an integer or out of bounds.
Page read_page(const http::RequestContext& ctx);

// The update body: an object with at most `role` ("admin" or "member") and `status` ("active" or
// "suspended"), each possibly null; any other member or value is a 422.
account::MemberUpdate read_member_update(const boost::json::value& body);

http::Router directory_router();

}  // namespace vokmar::operators
