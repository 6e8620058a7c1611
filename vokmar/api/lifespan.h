#pragma once
// The start-up and shutdown sequence of the application, run by the server: start-up on the event
// loop before the first connection is accepted, shutdown after serving has stopped.

#include "vokmar/api/coro.h"

#include "vokmar/api/application.h"

namespace vokmar::api {

// Prepares what the application needs before it serves (database, keys, repairs of work left
// by a previous process, background loops). An error out of it means the application does not
// serve.
boost::asio::awaitable<void> startup_sequence();
// Stops what the start-up sequence started.
boost::asio::awaitable<void> shutdown_sequence();

Lifespan application_lifespan();

}  // namespace vokmar::api
