#pragma once
// /api/campaigns: the campaigns router. Every route whose path names a {campaign_id} passes the
// campaign access guard first; every handler is plain, so its database work runs on the worker
// pool.

#include "vokmar/http/router.h"

namespace vokmar::campaigns {

inline constexpr const char* CAMPAIGN_NOT_FOUND_DETAIL = "Campagna non trovata";

http::Router router();

}  // namespace vokmar::campaigns
