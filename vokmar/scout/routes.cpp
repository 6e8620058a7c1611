/*
 * Binds the scout operations to HTTP: each handler reads its path, query or body, calls one
 * operation, and turns the result into JSON, a file or an event stream. Bad input is refused while
 * the request is read, before the operation is called. An empty optional or a false result for an
 * unknown id becomes a 404, and exceptions from starting a run are mapped to statuses. The
 * handlers share the one registry from scout_registry(), and router() ties them to their paths.
 */
#include "vokmar/scout/routes.h"

#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/scout/contact_editing.h"
#include "vokmar/scout/contact_listing.h"
#include "vokmar/scout/contacts_export.h"
#include "vokmar/scout/records.h"
#include "vokmar/http/event_stream.h"
#include "vokmar/scout/run_deletion.h"
#include "vokmar/scout/run_events.h"
#include "vokmar/scout/run_records.h"
#include "vokmar/scout/run_start.h"
#include "vokmar/scout/run_registry.h"

namespace vokmar::scout {
namespace {

namespace json = boost::json;
using http::HttpError;
using http::RequestContext;

// For look-ups keyed by a run id, where an empty optional means the run doesn't exist. The 404
// text names a run, so contact look-ups need their own check.
template <class T>
T found(std::optional<T> value) {
  if (!value) throw HttpError(404, RUN_NOT_FOUND);
  return std::move(*value);
}

json::value json_body(const RequestContext& ctx) {
  const auto ct = ctx.header("Content-Type");
  // A request without a Content-Type header is passed on with an empty type, leaving the decision
  // to the parser.
  return http::parse_json_body(ctx.body_text(), ct ? *ct : std::string_view{});
}

boost::asio::awaitable<json::value> start(RequestContext& ctx) {
  // Read outside the try, so a validation refusal leaves as it is and isn't compared with the
  // start errors below.
  StartScoutRequest req = read_start_request(json_body(ctx));
  try {
    // Both the call and the await stand inside the try, so an exception from either one gets its
    // status: 422 for a blank query or a people target, 403 for a disallowed dry run, 409 for a
    // full queue.
    auto started = start_scout(scout_registry(), std::move(req));
    const StartOutcome out = co_await std::move(started);
    co_return json::object{{"run_id", out.run_id}, {"queued", out.queued}, {"position", out.position}};
  } catch (const BlankQueryError& e) {
    throw HttpError(422, e.what());
  } catch (const DryRunNotAllowedError& e) {
    throw HttpError(403, e.what());
  } catch (const ScoutQueueFullError& e) {
    throw HttpError(409, e.what());
  } catch (const PeopleTargetError& e) {
    throw HttpError(422, e.what());
  }
}

boost::asio::awaitable<json::value> status(RequestContext&) { co_return scout_registry().status_payload(); }

boost::asio::awaitable<json::value> stop(RequestContext&) {
  auto& registry = scout_registry();
  auto active = registry.get_active();
  // With no active run this answers "stopped": false and not an error, so a client may call it at
  // any time.
  co_return json::object{{"stopped", active ? registry.stop(active->run_id) : false}};
}

boost::asio::awaitable<http::Response> stream(RequestContext& ctx) {
  auto run_id = ctx.query("run_id");
  if (!run_id) {
    json::object problem{{"type", "missing"}, {"loc", json::array{"query", "run_id"}}, {"msg", "Field required"},
                         {"input", nullptr}};
    throw http::UnprocessableEntity(json::array{problem});
  }
  // An owned copy, since the streaming function below runs later and captures the id by value. It
  // also holds a share of the subscription, which keeps that alive for as long as the stream needs
  // it.
  const std::string id(*run_id);
  // Subscribed now, while the request is handled; the snapshot is read when the stream begins, so
  // nothing published in between is lost (a progress record may then come twice).
  auto sub = std::make_shared<http::Subscription>(http::broadcaster(), scout_channel(id));
  co_return http::Response::streaming(
      "text/event-stream", [sub, id](const http::StreamWriter& write) -> boost::asio::awaitable<void> {
        for (const auto& e : snapshot_events(scout_registry(), id)) {
          // The snapshot is sent before any live event. A false result from write ends the stream
          // with nothing more sent.
          if (!co_await write(e->wire)) co_return;
          // When the snapshot already holds the closing event, the stream finishes here and the
          // live pump is never entered.
          if (e->ends_stream()) co_return;
        }
        co_await http::pump_run_events(*sub, write, http::stream_ping_interval(), http::stream_comment_interval());
      });
}

json::value runs(RequestContext&) { return list_runs(); }

json::value contacts(RequestContext& ctx) { return found(list_contacts(ctx.path_param("run_id"))); }

json::value summary(RequestContext& ctx) { return to_json(found(contacts_summary(ctx.path_param("run_id")))); }

json::value page(RequestContext& ctx) {
  // The query is read before the run is looked up, so a bad filter gives 422 even when the run
  // doesn't exist.
  const ContactsPageQuery query = read_page_query(ctx);
  return found(contacts_page(ctx.path_param("run_id"), query));
}

http::Response export_contacts(RequestContext& ctx) {
  // Throws the 404 before a response is built. Only the bytes are moved out below, so file_name
  // can still be read for the header.
  RunExport out = found(export_run(ctx.path_param("run_id")));
  http::Response r;
  r.status = 200;
  r.body = std::move(out.bytes);
  r.headers.set(boost::beast::http::field::content_type, EXPORT_MEDIA_TYPE);
  r.headers.set(boost::beast::http::field::content_disposition, "attachment; filename=\"" + out.file_name + "\"");
  return r;
}

json::value patch_contact_route(RequestContext& ctx) {
  const PatchScoutContactRequest req = read_patch_request(json_body(ctx));
  auto row = patch_contact(ctx.path_param("contact_id"), req.status);
  // The path carries a contact id and no run id, hence the contact's own message in place of
  // found().
  if (!row) throw HttpError(404, CONTACT_NOT_FOUND);
  return std::move(*row);
}

json::value bulk_route(RequestContext& ctx) {
  const BulkScoutContactsRequest req = read_bulk_request(json_body(ctx));
  return to_json(found(bulk_patch_contacts(ctx.path_param("run_id"), req)));
}

boost::asio::awaitable<json::value> delete_run_route(RequestContext& ctx) {
  // Named, not a temporary of the awaited call: the compiler mishandles the destruction of such
  // temporaries in coroutines.
  auto deletion = delete_scout_run(scout_registry(), ctx.path_param("run_id"));
  // A false result means there was no such run to delete, so deleting the same run a second time
  // isn't reported as success.
  if (!co_await std::move(deletion)) throw HttpError(404, RUN_NOT_FOUND);
  co_return json::object{{"deleted", true}};
}

}  // namespace

http::Router router() {
  // Installed before the routes are handed out, so the handler is in place when the first start
  // request arrives. It captures nothing and asks for the registry's executor only when a start
  // fails.
  scout_registry().set_start_failed_handler([](const std::string& run_id, const std::string& error) {
    on_start_failed(run_id, error, scout_registry().executor());
  });
  http::Router r;
  // The names in braces must match the strings the handlers pass to path_param: run_id for the run
  // routes, contact_id for the patch route.
  r.post("/start", start).name = "start_scout";
  r.get("/status", status).name = "scout_status";
  r.post("/stop", stop).name = "stop_scout";
  r.get("/stream", stream).name = "scout_stream";
  r.get("/runs", runs).name = "list_scout_runs";
  r.get("/runs/{run_id}/contacts", contacts).name = "list_scout_contacts";
  r.get("/runs/{run_id}/contacts/summary", summary).name = "scout_contacts_summary";
  r.get("/runs/{run_id}/contacts/page", page).name = "scout_contacts_page";
  r.patch("/contacts/{contact_id}", patch_contact_route).name = "patch_scout_contact";
  r.post("/runs/{run_id}/contacts/bulk", bulk_route).name = "bulk_patch_scout_contacts";
  r.del("/runs/{run_id}", delete_run_route).name = "delete_scout_run";
  r.get("/runs/{run_id}/export", export_contacts).name = "export_scout_run";
  return r;
}

}  // namespace vokmar::scout
