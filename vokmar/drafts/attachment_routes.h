#pragma once
// /api/drafts/{draft_id}/attachments: the files sent with one draft's mail. Every route passes
// the draft access guard first. The upload arrives through the streaming upload reader and is
// checked and stored on the worker pool; the other routes are plain handlers.

#include "vokmar/http/router.h"

namespace vokmar::drafts {

http::Router attachments_router();

}  // namespace vokmar::drafts
