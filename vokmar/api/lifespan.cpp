#include "vokmar/api/lifespan.h"

namespace vokmar::api {

boost::asio::awaitable<void> startup_sequence() {
  // Nothing to prepare yet: the database and the background loops join here.
  co_return;
}

boost::asio::awaitable<void> shutdown_sequence() {
  co_return;
}

Lifespan application_lifespan() {
  return Lifespan{[] { return startup_sequence(); }, [] { return shutdown_sequence(); }};
}

}  // namespace vokmar::api
