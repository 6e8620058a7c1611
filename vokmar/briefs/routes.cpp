#include "vokmar/briefs/routes.h"

#include <algorithm>

#include "vokmar/access/rules.h"
#include "vokmar/briefs/parser.h"
#include "vokmar/briefs/storage.h"
#include "vokmar/briefs/upload.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/upload.h"

namespace vokmar::briefs {
namespace {

namespace json = boost::json;
namespace log = core::log;
using http::HttpError;
using http::RequestContext;
using models::Brief;

// The brief with that id when it belongs to the campaign of the path.
Brief brief_of_campaign(db::Session& s, const std::string& brief_id, const std::string& campaign_id) {
  auto brief = s.get<Brief>(brief_id);
  if (!brief || brief->campaign_id.get() != campaign_id) throw HttpError(404, BRIEF_NOT_FOUND);
  return *std::move(brief);
}

// Ascending by (sort_order, created_at); rows equal in both keep the query's order.
void sort_for_listing(std::vector<Brief>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Brief& a, const Brief& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.created_at.instant() < b.created_at.instant();
  });
}

json::value list_briefs(RequestContext& ctx) {
  const std::string& campaign_id = ctx.path_param("campaign_id");
  auto rows = db::read_scope([&](db::Session& s) { return s.select<Brief>("WHERE campaign_id = ?", campaign_id); });
  sort_for_listing(rows);
  json::array out;
  out.reserve(rows.size());
  for (const Brief& b : rows) out.push_back(brief_view(b));
  return out;
}

json::value update_brief(RequestContext& ctx, const BriefUpdate& body) {
  const std::string& campaign_id = ctx.path_param("campaign_id");
  const std::string& brief_id = ctx.path_param("brief_id");
  Brief updated = db::session_scope([&](db::Session& s) {
    Brief brief = brief_of_campaign(s, brief_id, campaign_id);
    if (body.title) {
      std::string title(core::text::strip(*body.title));
      if (!title.empty()) brief.title = std::move(title);
    }
    if (body.is_active) brief.is_active = *body.is_active;
    if (body.sort_order) brief.sort_order = *body.sort_order;
    s.update(brief);
    return s.get<Brief>(brief_id).value();
  });
  return brief_view(updated);
}

http::Response delete_brief(RequestContext& ctx) {
  const std::string& campaign_id = ctx.path_param("campaign_id");
  const std::string& brief_id = ctx.path_param("brief_id");
  const std::string file_path = db::session_scope([&](db::Session& s) {
    Brief brief = brief_of_campaign(s, brief_id, campaign_id);
    s.remove(brief);
    return brief.file_path.get();
  });
  // The row is gone for good; the file follows it, but only from inside the uploads directory.
  if (!file_path.empty() && !remove_brief_file(file_path))
    log::warning("briefs.file_outside_uploads", {{"brief_id", brief_id}});
  log::info("briefs.deleted", {{"campaign_id", campaign_id}, {"brief_id", brief_id}});
  http::Response r;
  r.status = 204;
  return r;
}

// The upload routes are plain handlers: the host streams the form in before they run, and the
// checks, the extraction, the file and the row then run here on the worker pool, so that a
// heavy document never holds up the event loop.

// The file part is there: the host refuses a form without it (422) before the handler runs.
const http::UploadedFile& uploaded_file(const RequestContext& ctx) { return *http::uploaded_form(ctx).file("file"); }

json::value upload_brief(RequestContext& ctx) {
  const std::string& campaign_id = ctx.path_param("campaign_id");
  const std::int64_t count = count_campaign_briefs(campaign_id);
  const http::UploadedFile& file = uploaded_file(ctx);
  const ExtractedBrief extracted = extract_upload(file.filename, file.data);

  NewBrief brief;
  brief.campaign_id = campaign_id;
  // The uploader is the signed-in operator; the form's actor_user_id is not trusted.
  if (auto op = access::current_operator(ctx)) brief.uploader_id = op->id;
  brief.title = http::uploaded_form(ctx).field("title").value_or("");
  brief.file_name = file.filename;
  brief.sort_order = count;
  const Brief stored = store_brief(brief, extracted, file.data);
  log::info("briefs.uploaded",
            {{"campaign_id", campaign_id}, {"brief_id", stored.id}, {"chars", extracted.char_count}});
  return brief_view(stored);
}

json::value extract_brief_text(RequestContext& ctx) {
  const http::UploadedFile& file = uploaded_file(ctx);
  const ExtractedBrief extracted = extract_upload(file.filename, file.data);
  return json::object{{"text", extracted.text}, {"file_type", extracted.file_type}, {"char_count", extracted.char_count}};
}

}  // namespace

std::string unsupported_type_detail() {
  std::string out = "Tipo di file non supportato. Ammessi: ";
  for (std::size_t i = 0; i < SUPPORTED_TYPES.size(); ++i) {
    if (i > 0) out += ", ";
    out += SUPPORTED_TYPES[i];
  }
  out += '.';
  return out;
}

json::object brief_view(const Brief& b) {
  return json::object{{"id", b.id},
                      {"campaign_id", b.campaign_id.get()},
                      {"title", b.title.get()},
                      {"file_name", b.file_name.get()},
                      {"file_type", b.file_type.get()},
                      {"char_count", b.char_count},
                      {"is_active", b.is_active},
                      {"sort_order", b.sort_order},
                      {"created_at", core::isoformat(core::ensure_utc(b.created_at))}};
}

http::Router router() {
  http::Router r;
  r.guard(access::require_campaign_access_dep);
  r.get("/{campaign_id}/briefs", list_briefs).name = "list_briefs";
  http::Route& upload = r.post("/{campaign_id}/briefs", upload_brief);
  upload.name = "upload_brief";
  upload.upload = http::upload_rules(MAX_FILE_BYTES);
  r.patch("/{campaign_id}/briefs/{brief_id}", update_brief).name = "update_brief";
  r.del("/{campaign_id}/briefs/{brief_id}", delete_brief).name = "delete_brief";
  return r;
}

http::Router extract_router() {
  http::Router r;
  http::Route& extract = r.post("/extract", extract_brief_text);
  extract.name = "extract_brief_text";
  extract.upload = http::upload_rules(MAX_FILE_BYTES);
  return r;
}

}  // namespace vokmar::briefs
