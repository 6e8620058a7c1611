// The review queue routes. The reads open one unit of work each; the decisions are the review
// service's, taken in the name of the session's local operator (a body never chooses him).
#include "vokmar/drafts/routes.h"

#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vokmar/access/rules.h"
#include "vokmar/account/errors.h"
#include "vokmar/attachments/store.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/error_log.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/drafts/attachment_view.h"
#include "vokmar/drafts/draft_view.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/rate_limited.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"
#include "vokmar/models/table.h"
#include "vokmar/review/regeneration.h"
#include "vokmar/review/service.h"

namespace vokmar::drafts {

namespace asio = boost::asio;
namespace json = boost::json;
namespace log = core::log;
using http::RequestContext;
using models::Draft;
using OptText = std::optional<std::string>;

namespace {

// The operator in whose name a decision is taken; set by the route guard `take_actor`.
struct Actor {
  std::string user_id;
};

// The session's local operator; in a developer build "system" stands in for one not synchronized
// yet, elsewhere the decision is refused. Blocking: runs as a guard on the worker pool.
void take_actor(RequestContext& ctx) {
  if (auto op = access::current_operator(ctx)) {
    ctx.put(Actor{op->id});
    return;
  }
  if (!vokmar::is_dev_build()) throw http::Forbidden(OPERATOR_NOT_SYNCED);
  ctx.put(Actor{SYSTEM_ACTOR});
}

const std::string& actor_of(const RequestContext& ctx) { return ctx.find<Actor>()->user_id; }

bool empty(const OptText& v) { return !v || v->empty(); }

// For a member, keeps the drafts of one prospect that the draft guard would let him open: those
// whose campaign (for a draft without one, the campaign that created the prospect) he created.
void keep_visible(db::Session& s, std::vector<Draft>& drafts, const OptText& prospect_campaign,
                  const std::string& member) {
  auto campaign_of = [&](const Draft& d) { return empty(d.campaign_id) ? prospect_campaign : d.campaign_id; };
  std::set<std::string> ids;
  for (const Draft& d : drafts)
    if (auto c = campaign_of(d); !empty(c)) ids.insert(*c);
  std::set<std::string> own;
  for (auto& c : s.select_in<models::Campaign>("id", {ids.begin(), ids.end()}))
    if (c.created_by_user_id == member) own.insert(c.id);
  std::erase_if(drafts, [&](const Draft& d) {
    auto c = campaign_of(d);
    return empty(c) || !own.contains(*c);
  });
}

std::vector<Draft> drafts_of_prospect(db::Session& s, const std::string& prospect_id) {
  return s.select<Draft>("WHERE prospect_id = ? ORDER BY iteration DESC", prospect_id);
}

json::array draft_views(const std::vector<Draft>& drafts) {
  json::array out;
  out.reserve(drafts.size());
  for (const Draft& d : drafts) out.push_back(serialize_draft(d));
  return out;
}

const core::text::json::Options HTTP_TEXT{
    .ensure_ascii = false, .separators = core::text::json::Separators::compact, .allow_nan = false};

// Appends the JSON form of a record (every field in declaration order), as models::to_json
// gives it, without building the object first.
template <class T>
void append_record(std::string& out, const T& record) {
  out += '{';
  bool first = true;
  boost::mp11::mp_for_each<models::Members<T>>([&](auto D) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += D.name;  // field names are plain identifiers
    out += "\":";
    core::text::json::append(out, models::json_value(record.*D.pointer), HTTP_TEXT);
  });
  out += '}';
}

// The list can hold thousands of drafts: its text is written record by record, never held
// whole as a JSON tree.
http::Response pending_drafts(RequestContext& ctx) {
  std::vector<review::PendingDraft> rows;
  if (OptText campaign_id = ctx.query("campaign_id")) {
    access::require_campaign_access(ctx, *campaign_id);
    rows = review::get_pending_drafts(campaign_id, std::nullopt);
  } else {
    rows = review::get_pending_drafts(std::nullopt, access::member_scope_user_id(ctx));
  }
  std::string out;
  out.reserve(2 + rows.size() * 2048);
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += R"({"draft":)";
    append_record(out, rows[i].draft);
    out += R"(,"prospect":)";
    append_record(out, rows[i].prospect);
    out += '}';
  }
  out += ']';
  return http::Response::text(std::move(out), "application/json");
}

json::value get_draft_detail(RequestContext& ctx) {
  const std::string& draft_id = ctx.path_param("draft_id");
  const OptText member = access::member_scope_user_id(ctx);
  json::object out = db::read_scope([&](db::Session& s) {
    auto draft = s.get<Draft>(draft_id);
    if (!draft) throw http::NotFound(DRAFT_NOT_FOUND);
    auto prospect = s.get<models::Prospect>(*draft->prospect_id);
    if (!prospect) throw http::NotFound(PROSPECT_NOT_FOUND);
    auto research = s.first<models::Research>("WHERE prospect_id = ? ORDER BY generated_at DESC", prospect->id);
    auto history = drafts_of_prospect(s, prospect->id);
    if (member) keep_visible(s, history, *prospect->campaign_id, *member);
    json::object o;
    o["draft"] = serialize_draft(*draft);
    o["prospect"] = models::to_json(*prospect);
    o["research"] = research ? json::value(serialize_research(*research)) : json::value(nullptr);
    o["history"] = draft_views(history);
    return o;
  });
  json::array attachments;
  for (const auto& a : attachments::list_for_draft(draft_id)) attachments.push_back(serialize_attachment(a));
  out["attachments"] = std::move(attachments);
  return out;
}

json::value draft_history(RequestContext& ctx) {
  const std::string& draft_id = ctx.path_param("draft_id");
  const OptText member = access::member_scope_user_id(ctx);
  return db::read_scope([&](db::Session& s) {
    auto draft = s.get<Draft>(draft_id);
    if (!draft) throw http::NotFound(DRAFT_NOT_FOUND);
    auto history = drafts_of_prospect(s, *draft->prospect_id);
    if (member) {
      auto created_in = s.scalar<OptText>("SELECT campaign_id FROM prospect WHERE id = ?", *draft->prospect_id);
      keep_visible(s, history, created_in ? *created_in : std::nullopt, *member);
    }
    return draft_views(history);
  });
}

json::value edit_only(RequestContext& ctx, const EditOnlyRequest& body) {
  const std::string& draft_id = ctx.path_param("draft_id");
  return db::session_scope([&](db::Session& s) {
    auto draft = s.get<Draft>(draft_id);
    if (!draft) throw http::NotFound(DRAFT_NOT_FOUND);
    if (draft->review_status == "sent") throw http::BadRequest(fmt::format(fmt::runtime(DRAFT_ALREADY_SENT), draft_id));
    try {
      review::refuse_if_regenerating(s, *draft);
    } catch (const review::RegenerationInProgress& e) {
      throw http::Conflict(e.what());
    }
    if (body.subject) draft->subject = *body.subject;
    if (body.body) draft->body = *body.body;
    if (body.body_html) draft->body_html = *body.body_html;
    s.update(*draft);
    return serialize_draft(s.get<Draft>(draft_id).value());
  });
}

// A decision of the review service, answered with the draft record; its refusals answer 400, and
// 409 while a regeneration of the draft's prospect is under way.
template <class F>
json::value decided(F&& decide) {
  try {
    return models::to_json(decide());
  } catch (const review::ReviewError& e) {
    throw http::BadRequest(e.what());
  } catch (const review::RegenerationInProgress& e) {
    throw http::Conflict(e.what());
  }
}

json::value approve(RequestContext& ctx, const ApproveRequest& body) {
  return decided([&] { return review::approve_draft(ctx.path_param("draft_id"), actor_of(ctx), body.notes); });
}

json::value reject(RequestContext& ctx, const RejectRequest& body) {
  return decided([&] { return review::reject_draft(ctx.path_param("draft_id"), actor_of(ctx), body.notes); });
}

json::value edit_approve(RequestContext& ctx, const EditApproveRequest& body) {
  return decided([&] {
    return review::edit_and_approve_draft(ctx.path_param("draft_id"), actor_of(ctx), body.new_subject,
                                          body.new_body, body.notes);
  });
}

asio::awaitable<json::value> regenerate(RequestContext& ctx, const RegenerateRequest& body) {
  // Named copies: nothing awaited below borrows from the request, and g++ 12 must not see
  // temporaries in the awaited call.
  std::string draft_id = ctx.path_param("draft_id");
  std::string actor = actor_of(ctx);
  std::string feedback = body.feedback;
  std::optional<Draft> created;
  std::exception_ptr failure;
  try {
    auto call = review::regenerate_draft(draft_id, actor, feedback);
    created = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) raise_regenerate_failure(failure, draft_id);
  co_return serialize_draft(*created);
}

}  // namespace

void raise_regenerate_failure(const std::exception_ptr& failure, const std::string& draft_id) {
  try {
    std::rethrow_exception(failure);
  } catch (const review::ReviewError& e) {
    throw http::BadRequest(e.what());
  } catch (const review::RegenerationInProgress& e) {
    throw http::Conflict(e.what());
  } catch (const account::RateLimitedError& e) {
    throw http::rate_limited_http(e);
  } catch (const core::llm::APIError& e) {
    auto [status, message] = core::llm::humanize_llm_error(e);
    const Settings& settings = get_settings();
    // The provider's own text (and the answer built from it) stays out: it may echo the prompt.
    core::log::Event fields{{"draft_id", draft_id}};
    for (auto& field : core::llm::llm_error_log_fields(e)) fields.push_back(std::move(field));
    fields.emplace_back("http_status", status);
    fields.emplace_back("llm_provider_url", settings.llm_provider_url);
    fields.emplace_back("llm_model_generation", settings.llm_model_generation);
    fields.emplace_back("llm_model_research", settings.llm_model_research);
    fields.emplace_back("api_key_configured", !settings.llm_provider_api_key.empty());
    log::warning("review.regenerate.llm_error", std::move(fields));
    throw http::HttpError(static_cast<unsigned>(status), message);
  }
}

http::Router router() {
  http::Router r;
  r.guard(access::require_draft_access_dep);
  r.get("/pending", pending_drafts).name = "pending_drafts";
  r.get("/{draft_id}", get_draft_detail).name = "get_draft_detail";
  r.get("/{draft_id}/history", draft_history).name = "draft_history";
  r.put("/{draft_id}", edit_only).name = "edit_only";
  const auto decision = [](http::Route& route, const char* name) {
    route.name = name;
    route.guards.push_back(take_actor);
  };
  decision(r.post("/{draft_id}/approve", approve), "approve");
  decision(r.post("/{draft_id}/reject", reject), "reject");
  decision(r.post("/{draft_id}/edit-approve", edit_approve), "edit_approve");
  decision(r.post("/{draft_id}/regenerate", regenerate), "regenerate");
  return r;
}

}  // namespace vokmar::drafts
