#pragma once
// The composer route, mounted under /api/compose: POST /send sends one personal e-mail from a
// sender mailbox. The handler runs on the event loop.

#include "vokmar/http/router.h"

namespace vokmar::composer {

http::Router router();

}  // namespace vokmar::composer
