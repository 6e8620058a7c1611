#include "vokmar/campaigns/routes.h"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/records.h"
#include "vokmar/campaigns/schedule.h"
#include "vokmar/core/time.h"
#include "vokmar/db/maintenance.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/http/query_bool.h"
#include "vokmar/prospects/import_routes.h"

namespace vokmar::campaigns {

using http::RequestContext;
using http::Response;

// Body of the schedule route: `scheduled_at` must be present, as text or null.
struct ScheduleRequest {
  boost::json::value scheduled_at;
};
BOOST_DESCRIBE_STRUCT(ScheduleRequest, (), (scheduled_at))

namespace {

// Runs a handler and answers the campaign refusals with their statuses.
template <typename F>
Response answer(F&& handler) {
  try {
    return handler();
  } catch (const CampaignNotFoundError& e) {
    throw http::HttpError(404, e.what());
  } catch (const SenderAccountNotFoundError& e) {
    throw http::HttpError(404, e.what());
  } catch (const UnsupportedLanguageError& e) {
    throw http::HttpError(403, e.what());
  } catch (const InvalidScheduleError& e) {
    throw http::HttpError(422, e.what());
  }
}

void check_formality(const std::optional<std::string>& formality) {
  if (formality && !is_formality(*formality))
    http::invalid_field("formality", "Input should be '', 'lei' or 'tu'", boost::json::value(*formality));
}

Response no_content() {
  Response r;
  r.status = 204;
  return r;
}

std::optional<std::string> schedule_text(const boost::json::value& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) http::invalid_field("scheduled_at", "Input should be a valid string", v);
  return std::string(v.as_string());
}

}  // namespace

http::Router router() {
  http::Router r;
  r.guard(access::require_campaign_access_dep);

  r.get("", [](RequestContext& ctx) {
     return answer([&] {
       boost::json::array out;
       for (const auto& c : list_campaigns(access::member_scope_user_id(ctx))) out.push_back(campaign_json(c));
       return Response::json(out);
     });
   }).name = "list_campaigns";

  r.post("", [](RequestContext& ctx, const CreateCampaignRequest& body) {
     check_formality(body.formality);
     return answer([&] { return Response::json(campaign_json(create_campaign(body, access::member_scope_user_id(ctx))), 201); });
   }).name = "create_campaign";

  r.get("/{campaign_id}", [](RequestContext& ctx) {
     return answer([&] { return Response::json(campaign_json(get_campaign(ctx.path_param("campaign_id")))); });
   }).name = "get_campaign";

  r.put("/{campaign_id}", [](RequestContext& ctx, const UpdateCampaignRequest& body) {
     check_formality(body.formality);
     return answer([&] {
       return Response::json(campaign_json(update_campaign(ctx.path_param("campaign_id"), body, access::member_scope_user_id(ctx))));
     });
   }).name = "update_campaign";

  r.del("/{campaign_id}", [](RequestContext& ctx) {
     const bool delete_prospects = http::query_bool(ctx, "delete_prospects", false);
     try {
       maintenance::delete_campaign(ctx.path_param("campaign_id"), delete_prospects);
     } catch (const maintenance::NotFoundError&) {
       throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
     }
     return no_content();
   }).name = "delete_campaign_route";

  r.post("/purge-orphans", [](RequestContext& ctx) {
     access::require_manage_role(ctx);
     return maintenance::purge_orphans().to_json();
   }).name = "purge_orphans_route";

  // Plain handler: its unit of work runs on the worker pool, never on the event loop.
  r.put("/{campaign_id}/schedule", [](RequestContext& ctx, const ScheduleRequest& body) {
     const auto text = schedule_text(body.scheduled_at);
     return answer([&] {
       auto stored = schedule_campaign_send(ctx.path_param("campaign_id"), text);
       boost::json::object out;
       if (stored)
         out["scheduled_at"] = core::isoformat(*stored);
       else
         out["scheduled_at"] = nullptr;
       return Response::json(out);
     });
   }).name = "schedule_campaign_send";
  prospects::add_import_routes(r);
  return r;
}

}  // namespace vokmar::campaigns
