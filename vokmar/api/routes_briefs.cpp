/*
 * Supplies two separate routers for briefs, both empty, which can be mounted independently.
 */
#include "vokmar/api/routers.h"

namespace vokmar::api::routes_briefs {

Router router() {
  Router r;
  return r;
}

Router extract_router() {
  Router r;
  return r;
}

}  // namespace vokmar::api::routes_briefs
