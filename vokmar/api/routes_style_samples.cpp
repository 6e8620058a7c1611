/*
 * Supplies the style samples area's router, which is empty and registers no paths.
 */
#include "vokmar/api/routers.h"

namespace vokmar::api::routes_style_samples {

Router router() {
  Router r;
  return r;
}

}  // namespace vokmar::api::routes_style_samples
