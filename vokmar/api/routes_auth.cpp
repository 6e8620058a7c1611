/*
 * Passes the account module's router on under the name the API expects.
 */
#include "vokmar/account/routes.h"
#include "vokmar/api/routers.h"

namespace vokmar::api::routes_auth {

Router router() { return account::router(); }

}  // namespace vokmar::api::routes_auth
