#include "vokmar/prospects/routes.h"

#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/campaigns/quiet_runs.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/maintenance.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/prospects/book.h"
#include "vokmar/prospects/ingest_from_path.h"
#include "vokmar/prospects/links.h"
#include "vokmar/prospects/record.h"
#include "vokmar/prospects/research_actions.h"
#include "vokmar/prospects/research_chat.h"
#include "vokmar/prospects/research_record.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::prospects {

namespace asio = boost::asio;
namespace json = boost::json;
using http::RequestContext;
using http::Response;

std::int64_t query_integer(const RequestContext& ctx, std::string_view name, std::int64_t fallback) {
  const std::optional<std::string> raw = ctx.query(name);
  if (!raw) return fallback;
  if (auto v = core::text::parse_py_int_in_range(*raw)) return *v;
  json::object problem{{"type", "int_parsing"},
                       {"loc", json::array{"query", json::string(name)}},
                       {"msg", "Input should be a valid integer, unable to parse string as an integer"},
                       {"input", *raw}};
  throw http::UnprocessableEntity(json::array{problem});
}

namespace {

std::string required_query(const RequestContext& ctx, std::string_view name) {
  std::optional<std::string> v = ctx.query(name);
  if (!v)
    throw http::RequestValidationError(
        {{"missing", json::array{"query", json::string(name)}, "Field required", nullptr}});
  return std::move(*v);
}

// The campaigns whose send records of the contact a delete would take: its links and drafts.
std::vector<std::string> campaigns_of(const std::string& prospect_id) {
  return db::read_scope([&](db::Session& s) {
    return s.column<std::string>(
        "SELECT campaign_id FROM campaign_prospect WHERE prospect_id = ?1 UNION "
        "SELECT campaign_id FROM draft WHERE prospect_id = ?1 AND campaign_id IS NOT NULL AND campaign_id <> ''",
        prospect_id);
  });
}

Response no_content() {
  Response answer;
  answer.status = 204;
  return answer;
}

}  // namespace

http::Router router() {
  http::Router r;
  r.get("/", [](RequestContext& ctx) {
     return list_prospects(ctx.query("campaign_id"), ctx.query("status"));
   }).name = "list_prospects";
  r.get("/search", [](RequestContext& ctx) {
     std::string q = required_query(ctx, "q");
     const std::int64_t limit = query_integer(ctx, "limit", 10);
     return search_prospects(q, limit);
   }).name = "search_prospects";
  r.get("/rubrica", [](RequestContext& ctx) {
     std::optional<std::string> q = ctx.query("q");
     std::optional<std::string> campaign_id = ctx.query("campaign_id");
     const std::int64_t page = query_integer(ctx, "page", 1);
     const std::int64_t page_size = query_integer(ctx, "page_size", 50);
     const std::optional<std::string> scope = access::member_scope_user_id(ctx);
     return rubrica_page(q, campaign_id, page, page_size, scope);
   }).name = "list_rubrica";
  r.get("/{prospect_id}", [](RequestContext& ctx) {
     return get_prospect(ctx.path_param("prospect_id"));
   }).name = "get_prospect";
  r.patch("/{prospect_id}", [](RequestContext& ctx, const ProspectPatch& body) {
     const std::string& prospect_id = ctx.path_param("prospect_id");
     access::require_prospect_edit_access(ctx, prospect_id);
     return update_prospect(prospect_id, body);
   }).name = "update_prospect";
  r.get("/{prospect_id}/last-prompt", [](RequestContext& ctx) {
     return last_prompt(ctx.path_param("prospect_id"));
   }).name = "get_last_prompt";
  r.del("/{prospect_id}", [](RequestContext& ctx) {
     const std::string& prospect_id = ctx.path_param("prospect_id");
     access::require_exclusive_prospect_access(ctx, prospect_id);
     const campaigns::QuietRuns quiet(campaigns_of(prospect_id), true);
     try {
       maintenance::delete_prospect(prospect_id);
     } catch (const maintenance::NotFoundError&) {
       throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
     }
     return no_content();
   }).name = "delete_prospect";
  r.post("/{prospect_id}/research/refresh", [](RequestContext& ctx) -> asio::awaitable<json::object> {
     std::string prospect_id = ctx.path_param("prospect_id");
     co_await runtime::run_blocking([&] { access::require_prospect_edit_access(ctx, prospect_id); });
     co_return co_await refresh_research(prospect_id, process_research_run());
   }).name = "refresh_research";
  r.post("/{prospect_id}/research/select-candidate",
         [](RequestContext& ctx, const SelectCandidateRequest& body) -> asio::awaitable<json::object> {
           std::string prospect_id = ctx.path_param("prospect_id");
           SelectCandidateRequest request = body;
           // The checks, and the actor of a regeneration, are settled before anything is written.
           auto checks = [&] {
             access::require_prospect_edit_access(ctx, prospect_id);
             if (!request.draft_id || request.draft_id->empty()) return std::string(SYSTEM_ACTOR);
             access::require_draft_access(ctx, *request.draft_id);
             auto op = access::current_operator(ctx);
             return op ? op->id : std::string(SYSTEM_ACTOR);
           };
           std::string actor = co_await runtime::run_blocking(std::move(checks));
           co_return co_await select_research_candidate(prospect_id, std::move(request), std::move(actor),
                                                        process_research_run());
         })
      .name = "select_research_candidate";
  r.get("/{prospect_id}/research", [](RequestContext& ctx) {
     return get_prospect_research(ctx.path_param("prospect_id"));
   }).name = "get_prospect_research";
  r.post("/{prospect_id}/research/chat",
         [](RequestContext& ctx, const ResearchChatRequest& body) -> asio::awaitable<json::object> {
           std::string prospect_id = ctx.path_param("prospect_id");
           ResearchChatRequest request = body;
           co_await runtime::run_blocking([&] { access::require_prospect_access(ctx, prospect_id); });
           co_return co_await research_chat(prospect_id, std::move(request), [] { return llm::get_llm(false); });
         })
      .name = "research_chat";
  r.patch("/{prospect_id}/research", [](RequestContext& ctx, const ResearchPatch& body) {
     const std::string& prospect_id = ctx.path_param("prospect_id");
     access::require_prospect_edit_access(ctx, prospect_id);
     return update_prospect_research(prospect_id, body);
   }).name = "update_prospect_research";
  r.post("/{prospect_id}/campaigns/{campaign_id}", [](RequestContext& ctx) {
     const std::string& campaign_id = ctx.path_param("campaign_id");
     access::require_campaign_access(ctx, campaign_id);
     link_prospect(ctx.path_param("prospect_id"), campaign_id);
     Response answer = Response::json(json::object{{"ok", true}});
     answer.status = 201;
     return answer;
   }).name = "link_prospect_to_campaign";
  r.del("/{prospect_id}/campaigns/{campaign_id}", [](RequestContext& ctx) {
     const std::string& campaign_id = ctx.path_param("campaign_id");
     access::require_campaign_access(ctx, campaign_id);
     unlink_prospect(ctx.path_param("prospect_id"), campaign_id);
     return no_content();
   }).name = "unlink_prospect_from_campaign";
  r.post("/bulk-link-campaign", [](RequestContext& ctx, const BulkLinkRequest& body) {
     access::require_campaign_access(ctx, body.campaign_id);
     return bulk_link(body);
   }).name = "bulk_link_prospects_to_campaign";
  r.post("/ingest-from-db", ingest_from_path).name = "ingest_from_path";
  return r;
}

}  // namespace vokmar::prospects
