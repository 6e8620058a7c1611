#include "vokmar/scout/routes.h"

#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/scout/contact_editing.h"
#include "vokmar/scout/contact_listing.h"
#include "vokmar/scout/contacts_export.h"
#include "vokmar/scout/records.h"
#include "vokmar/scout/run_deletion.h"
#include "vokmar/scout/run_registry.h"

namespace vokmar::scout {
namespace {

namespace json = boost::json;
using http::HttpError;
using http::RequestContext;

template <class T>
T found(std::optional<T> value) {
  if (!value) throw HttpError(404, RUN_NOT_FOUND);
  return std::move(*value);
}

json::value runs(RequestContext&) { return list_runs(); }

json::value contacts(RequestContext& ctx) { return found(list_contacts(ctx.path_param("run_id"))); }

json::value summary(RequestContext& ctx) { return to_json(found(contacts_summary(ctx.path_param("run_id")))); }

json::value page(RequestContext& ctx) {
  const ContactsPageQuery query = read_page_query(ctx);
  return found(contacts_page(ctx.path_param("run_id"), query));
}

http::Response export_contacts(RequestContext& ctx) {
  RunExport out = found(export_run(ctx.path_param("run_id")));
  http::Response r;
  r.status = 200;
  r.body = std::move(out.bytes);
  r.headers.set(boost::beast::http::field::content_type, EXPORT_MEDIA_TYPE);
  r.headers.set(boost::beast::http::field::content_disposition, "attachment; filename=\"" + out.file_name + "\"");
  return r;
}

json::value json_body(const RequestContext& ctx) {
  const auto ct = ctx.header("Content-Type");
  return http::parse_json_body(ctx.body_text(), ct ? *ct : std::string_view{});
}

json::value patch_contact_route(RequestContext& ctx) {
  const PatchScoutContactRequest req = read_patch_request(json_body(ctx));
  auto row = patch_contact(ctx.path_param("contact_id"), req.status);
  if (!row) throw HttpError(404, CONTACT_NOT_FOUND);
  return std::move(*row);
}

json::value bulk_route(RequestContext& ctx) {
  const BulkScoutContactsRequest req = read_bulk_request(json_body(ctx));
  return to_json(found(bulk_patch_contacts(ctx.path_param("run_id"), req)));
}

boost::asio::awaitable<json::value> delete_run_route(RequestContext& ctx) {
  if (!co_await delete_scout_run(scout_registry(), ctx.path_param("run_id"))) throw HttpError(404, RUN_NOT_FOUND);
  co_return json::object{{"deleted", true}};
}

}  // namespace

http::Router router() {
  http::Router r;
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
