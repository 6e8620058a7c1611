#pragma once
// The assistant route, mounted under /api/assistant: POST /chat answers the operator's
// conversation. The handler runs on the event loop.

#include "vokmar/http/router.h"

namespace vokmar::assistant {

http::Router router();

}  // namespace vokmar::assistant
