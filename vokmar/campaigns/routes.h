#pragma once
// /api/campaigns: the campaigns router. Every route whose path names a {campaign_id} passes the
// campaign access guard first.

#include "vokmar/http/router.h"

namespace vokmar::campaigns {

http::Router router();

}  // namespace vokmar::campaigns
