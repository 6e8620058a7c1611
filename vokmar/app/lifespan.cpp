/*
 * Builds the two server hooks around one shared slot: start-up fills it with a sequence bound to
 * the running loop, shutdown runs that sequence and empties the slot.
 */
#include "vokmar/app/lifespan.h"

#include <memory>

#include <boost/asio/this_coro.hpp>

#include "vokmar/app/startup_sequence.h"

namespace vokmar::app {

http::Lifespan application_lifespan() {
  auto sequence = std::make_shared<std::unique_ptr<AppLifespan>>();
  return http::Lifespan{[sequence]() -> boost::asio::awaitable<void> {
                          auto loop = co_await boost::asio::this_coro::executor;
                          *sequence = std::make_unique<AppLifespan>(loop, default_startup_steps());
                          co_await (*sequence)->startup();
                        },
                        [sequence]() -> boost::asio::awaitable<void> {
                          // The slot is still empty when start-up never got as far as building the
                          // sequence.
                          if (*sequence) co_await (*sequence)->shutdown();
                          // Its background tasks hold timers of this loop: they go while it runs.
                          sequence->reset();
                        }};
}

}  // namespace vokmar::app
