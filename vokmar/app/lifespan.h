#pragma once
// The application's lifetime hook as the server runs it: the start-up and shutdown sequence of
// startup_sequence.h on the event loop, start-up before the first connection is accepted,
// shutdown after serving has stopped.

#include "vokmar/http/application.h"

namespace vokmar::app {

http::Lifespan application_lifespan();

}  // namespace vokmar::app
