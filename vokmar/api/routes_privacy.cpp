/*
 * Supplies the privacy area's router, which is empty and registers no paths.
 */
#include "vokmar/api/routers.h"

namespace vokmar::api::routes_privacy {

Router router() {
  Router r;
  return r;
}

}  // namespace vokmar::api::routes_privacy
