#include "vokmar/campaigns/routes.h"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <boost/beast/http/field.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/attachments/raw_download.h"
#include "vokmar/campaigns/attachments.h"
#include "vokmar/campaigns/draft_lists.h"
#include "vokmar/campaigns/engagement_csv.h"
#include "vokmar/campaigns/engagement_report.h"
#include "vokmar/campaigns/engagement_table.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/list_text.h"
#include "vokmar/campaigns/paging.h"
#include "vokmar/campaigns/quiet_runs.h"
#include "vokmar/campaigns/records.h"
#include "vokmar/campaigns/replies_inbox.h"
#include "vokmar/campaigns/schedule.h"
#include "vokmar/campaigns/stats.h"
#include "vokmar/core/time.h"
#include "vokmar/db/maintenance.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/http/query_bool.h"
#include "vokmar/http/upload.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/prospects/import_routes.h"

namespace vokmar::campaigns {

using http::RequestContext;
using http::Response;
using http::Route;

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
  } catch (const AttachmentRefusedError& e) {
    throw http::HttpError(400, e.what());
  } catch (const AttachmentNotFoundError& e) {
    throw http::HttpError(404, e.what());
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

DraftFilter draft_filter(const RequestContext& ctx) { return {ctx.query("status"), ctx.query("q")}; }

// The export. The campaign is looked up before the answer starts, so that a missing one is a 404
// with no byte of the file; the byte-order mark and the header line go out at once, and the data
// lines follow once the worker pool has read the table and written them, in pieces of some tens of
// kilobytes, so that the loop only sends them. A failed read cuts the answer short (the server
// then leaves out the last chunk).
Response csv_export(const std::string& campaign_id) {
  require_export_campaign(campaign_id);
  const date::time_zone* zone = local_zone();
  Response r = Response::streaming(
      "text/csv; charset=utf-8", [campaign_id, zone](const http::StreamWriter& write) -> boost::asio::awaitable<void> {
        if (!co_await write(CSV_BOM)) co_return;
        if (!co_await write(CSV_HEADER)) co_return;
        auto read = [&campaign_id, zone] { return csv_body(campaign_id, zone); };
        const std::vector<std::string> pieces = co_await runtime::run_blocking(read);
        for (const auto& piece : pieces)
          if (!co_await write(piece)) co_return;
      });
  r.headers.set(boost::beast::http::field::content_disposition, csv_disposition(campaign_id));
  r.headers.set("X-Content-Type-Options", "nosniff");
  return r;
}

// The stored file under its stored name, as a download the browser never renders or sniffs.
Response attachment_download(const std::string& campaign_id, const std::string& attachment_id) {
  const auto row = find_campaign_attachment(campaign_id, attachment_id);
  return attachments::raw_download(*row.file_path, *row.file_name, *row.mime_type);
}

}  // namespace

http::Router router() {
  http::Router r;
  r.guard(access::require_campaign_access_dep);

  r.get("", [](RequestContext& ctx) {
     return answer([&] {
       return Response::text(campaigns_list_text(access::member_scope_user_id(ctx)), "application/json");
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
     const std::string& campaign_id = ctx.path_param("campaign_id");
     const QuietRuns quiet({campaign_id}, true);
     try {
       maintenance::delete_campaign(campaign_id, delete_prospects);
     } catch (const maintenance::NotFoundError&) {
       throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
     }
     return no_content();
   }).name = "delete_campaign_route";

  r.post("/purge-orphans", [](RequestContext& ctx) {
     access::require_manage_role(ctx);
     return maintenance::purge_orphans().to_json();
   }).name = "purge_orphans_route";

  r.get("/{campaign_id}/stats", [](RequestContext& ctx) {
     return answer([&] { return Response::json(campaign_stats(ctx.path_param("campaign_id"))); });
   }).name = "campaign_stats";

  r.get("/{campaign_id}/drafts", [](RequestContext& ctx) {
     const auto page = query_int(ctx, "page", 1);
     const auto page_size = query_int(ctx, "page_size", 50);
     return answer([&] {
       return Response::json(list_campaign_drafts(ctx.path_param("campaign_id"), draft_filter(ctx), page, page_size));
     });
   }).name = "list_campaign_drafts";

  r.get("/{campaign_id}/drafts/ids", [](RequestContext& ctx) {
     return answer(
         [&] { return Response::json(list_campaign_draft_ids(ctx.path_param("campaign_id"), draft_filter(ctx))); });
   }).name = "list_campaign_draft_ids";

  r.post("/{campaign_id}/prune-irrelevant", [](RequestContext& ctx) {
     return answer([&] { return Response::json(prune_irrelevant_prospects(ctx.path_param("campaign_id")).to_json()); });
   }).name = "prune_irrelevant_prospects";

  r.get("/{campaign_id}/tracking/stats", [](RequestContext& ctx) {
     return answer([&] { return Response::json(tracking_stats(ctx.path_param("campaign_id"))); });
   }).name = "tracking_stats";

  r.get("/{campaign_id}/tracking/prospects", [](RequestContext& ctx) {
     const auto page = query_int(ctx, "page", 1);
     const auto page_size = query_int(ctx, "page_size", 100);
     return answer([&] {
       return Response::json(
           tracking_prospects(ctx.path_param("campaign_id"), ctx.query("event_type"), page, page_size).to_json());
     });
   }).name = "tracking_prospects";

  r.get("/{campaign_id}/replies-inbox", [](RequestContext& ctx) {
     return answer([&] {
       return Response::json(replies_inbox(ctx.path_param("campaign_id"), ctx.query("kind").value_or("all")));
     });
   }).name = "replies_inbox";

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

  r.get("/{campaign_id}/tracking/export", [](RequestContext& ctx) {
     return answer([&] { return csv_export(ctx.path_param("campaign_id")); });
   }).name = "tracking_export";

  r.get("/{campaign_id}/attachments", [](RequestContext& ctx) {
     return Response::json(list_campaign_attachments(ctx.path_param("campaign_id")));
   }).name = "list_campaign_attachments";

  // The file arrives through the upload reader, kept to the size limit plus one byte; the checks
  // and the storing run on the worker pool.
  Route& upload = r.post("/{campaign_id}/attachments", [](RequestContext& ctx) -> boost::asio::awaitable<Response> {
    const http::UploadedFile& file = *http::uploaded_form(ctx).file("file");
    co_return co_await runtime::run_blocking([&ctx, &file] {
      return answer([&] {
        std::optional<std::string> name;
        if (!file.filename.empty()) name = file.filename;
        std::optional<std::string> type;
        if (!file.content_type.empty()) type = file.content_type;
        return Response::json(
            attachment_json(upload_campaign_attachment(ctx.path_param("campaign_id"), name, file.data, type)), 201);
      });
    });
  });
  upload.name = "upload_campaign_attachment";
  upload.upload = http::upload_rules(static_cast<std::uint64_t>(attachments::MAX_ATTACHMENT_BYTES));

  r.del("/{campaign_id}/attachments/{attachment_id}", [](RequestContext& ctx) {
     return answer([&] {
       remove_campaign_attachment(ctx.path_param("campaign_id"), ctx.path_param("attachment_id"));
       return no_content();
     });
   }).name = "delete_campaign_attachment";

  r.get("/{campaign_id}/attachments/{attachment_id}/raw", [](RequestContext& ctx) {
     return answer([&] { return attachment_download(ctx.path_param("campaign_id"), ctx.path_param("attachment_id")); });
   }).name = "get_campaign_attachment_raw";
  prospects::add_import_routes(r);
  return r;
}

}  // namespace vokmar::campaigns
