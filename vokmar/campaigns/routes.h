#pragma once
// /api/campaigns: the campaigns router. Every route whose path names a {campaign_id} passes the
// campaign access guard first. So far it holds the maintenance routes: deleting one campaign and
// purging orphaned rows.

#include "vokmar/http/router.h"

namespace vokmar::campaigns {

inline constexpr const char* CAMPAIGN_NOT_FOUND_DETAIL = "Campagna non trovata";

http::Router router();

}  // namespace vokmar::campaigns
