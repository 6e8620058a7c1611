#include "vokmar/prospects/routes.h"

#include "vokmar/access/rules.h"
#include "vokmar/db/maintenance.h"
#include "vokmar/http/http_error.h"
#include "vokmar/prospects/ingest_from_path.h"

namespace vokmar::prospects {

using http::RequestContext;
using http::Response;

http::Router router() {
  http::Router r;
  r.post("/ingest-from-db", ingest_from_path).name = "ingest_from_path";
  r.del("/{prospect_id}", [](RequestContext& ctx) {
     const std::string& prospect_id = ctx.path_param("prospect_id");
     access::require_exclusive_prospect_access(ctx, prospect_id);
     try {
       maintenance::delete_prospect(prospect_id);
     } catch (const maintenance::NotFoundError&) {
       throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
     }
     Response answer;
     answer.status = 204;
     return answer;
   }).name = "delete_prospect";
  return r;
}

}  // namespace vokmar::prospects
