#include "vokmar/campaigns/routes.h"

#include "vokmar/access/rules.h"
#include "vokmar/db/maintenance.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/query_bool.h"

namespace vokmar::campaigns {

using http::RequestContext;
using http::Response;

namespace {

Response no_content() {
  Response r;
  r.status = 204;
  return r;
}

}  // namespace

http::Router router() {
  http::Router r;
  r.guard(access::require_campaign_access_dep);

  r.post("/purge-orphans", [](RequestContext& ctx) {
     access::require_manage_role(ctx);
     return maintenance::purge_orphans().to_json();
   }).name = "purge_orphans";

  r.del("/{campaign_id}", [](RequestContext& ctx) {
     const bool delete_prospects = http::query_bool(ctx, "delete_prospects", false);
     try {
       maintenance::delete_campaign(ctx.path_param("campaign_id"), delete_prospects);
     } catch (const maintenance::NotFoundError&) {
       throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
     }
     return no_content();
   }).name = "delete_campaign";
  return r;
}

}  // namespace vokmar::campaigns
