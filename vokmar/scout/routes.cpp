#include "vokmar/scout/routes.h"

#include "vokmar/http/http_error.h"
#include "vokmar/scout/contact_listing.h"
#include "vokmar/scout/contacts_export.h"
#include "vokmar/scout/records.h"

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

}  // namespace

http::Router router() {
  http::Router r;
  r.get("/runs", runs).name = "list_scout_runs";
  r.get("/runs/{run_id}/contacts", contacts).name = "list_scout_contacts";
  r.get("/runs/{run_id}/contacts/summary", summary).name = "scout_contacts_summary";
  r.get("/runs/{run_id}/contacts/page", page).name = "scout_contacts_page";
  r.get("/runs/{run_id}/export", export_contacts).name = "export_scout_run";
  return r;
}

}  // namespace vokmar::scout
