#pragma once
// /api/auth: login against the account service, refresh, identity and logout of the operator's
// session, and a signup that always refuses. Plain blocking handlers (worker pool): the account
// service client and the session verifier block on network and file work.

#include <boost/describe/class.hpp>

#include "vokmar/http/router.h"

namespace vokmar::account {

struct LoginRequest {
  std::string email;
  std::string password;
};
BOOST_DESCRIBE_STRUCT(LoginRequest, (), (email, password))

inline constexpr const char* SIGNUP_REFUSED_DETAIL =
    "Per creare un account contatta lo staff ZARN Technologies. La registrazione self-service non e' disponibile.";

// The routes in the order signup, login, refresh, me, logout.
http::Router router();

}  // namespace vokmar::account
