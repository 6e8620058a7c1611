/*
 * Answers the signature requests over HTTP and leaves storage to the signature service. router()
 * binds paths to handlers; a handler that touches an operator's data checks ownership before it
 * answers or changes anything, then shapes the service's result as JSON or raw image bytes.
 * Another operator's resource ends in the same 404 text as a missing one. Both raw image routes
 * share image_bytes, which goes from row to owner to file. The handlers keep no state between
 * requests.
 */
#include "vokmar/signatures/routes.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "vokmar/access/rules.h"
#include "vokmar/config/paths.h"
#include "vokmar/core/text/text.h"
#include "vokmar/files/contained_path.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/http/upload.h"
#include "vokmar/signatures/service.h"

namespace vokmar::signatures {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using http::RequestContext;
using http::Response;

// Being noreturn, it lets callers dereference the optional they have just tested. With "query" and
// "user_id" the error points at {"query", "user_id"}.
[[noreturn]] void missing(const char* where, const char* field) {
  throw http::RequestValidationError({{"missing", {where, field}, "Field required", nullptr}});
}

// A member may act only on his own signature.
void require_own_signature(RequestContext& ctx, const std::string& user_id) {
  // An empty scope means that the caller is not limited to one operator, so the check passes.
  const std::optional<std::string> scope = access::member_scope_user_id(ctx);
  if (scope && *scope != user_id) throw http::NotFound(OPERATOR_NOT_FOUND);
}

// A member may see and delete only his own images.
void require_own_image(RequestContext& ctx, const models::SignatureImage& image) {
  const std::optional<std::string> scope = access::member_scope_user_id(ctx);
  if (scope && *scope != image.user_id.get()) throw http::NotFound(IMAGE_NOT_FOUND);
}

// The whole file, or none when it is not there (also when it went away meanwhile).
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that does not open counts as absent; a read that breaks off midway throws below, so a
  // truncated image is never returned as a whole one.
  if (!in) return std::nullopt;
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw core::OSError("cannot read an image file");
  return out;
}

// Image bytes under their declared type, never sniffed.
Response image_answer(std::string bytes, std::string_view media_type) {
  Response r = Response::text(std::move(bytes), media_type);
  r.headers.set("X-Content-Type-Options", "nosniff");
  return r;
}

json::value read_signature(RequestContext& ctx) {
  const std::optional<std::string> user_id = ctx.query("user_id");
  // An absent user_id is a validation error, while a present but empty one is a bad request with
  // its own text.
  if (!user_id) missing("query", "user_id");
  if (user_id->empty()) throw http::BadRequest(USER_ID_REQUIRED);
  require_own_signature(ctx, *user_id);
  // An id without an operator gives two empty strings here and still a normal answer, unlike
  // update_signature, which answers 404 for it.
  auto [html, text] = get_signature(*user_id);
  json::array images;
  for (const models::SignatureImage& image : list_images(*user_id)) images.push_back(image_view(image));
  return json::object{{"signature_html", std::move(html)},
                      {"signature_text", std::move(text)},
                      {"images", std::move(images)},
                      {"default_html", default_signature_html()},
                      {"default_text", default_signature_text()}};
}

Response get_default_signature_image(RequestContext&) {
  const fs::path path = default_signature_image_path();
  std::error_code ec;
  std::optional<std::string> bytes;
  // With the error code a failed lookup yields false instead of throwing, so a missing file, a
  // directory in its place and a file that vanishes before the read all reach the same 404.
  if (fs::is_regular_file(path, ec)) bytes = read_file(path);
  if (!bytes) throw http::NotFound(DEFAULT_IMAGE_NOT_FOUND);
  return image_answer(std::move(*bytes), "image/png");
}

json::value update_signature(RequestContext& ctx, const SaveSignatureRequest& body) {
  if (body.user_id.empty()) throw http::BadRequest(USER_ID_REQUIRED);
  require_own_signature(ctx, body.user_id);
  std::pair<std::string, std::string> stored;
  try {
    // Both texts are handed on as they are, so an empty one empties its column. The answer carries
    // the stored pair, which can differ from what was sent because the HTML is cleaned and the
    // text trimmed.
    stored = save_signature(body.user_id, body.signature_html, body.signature_text);
  } catch (const UserNotFoundError&) {
    throw http::NotFound(OPERATOR_NOT_FOUND);
  }
  return json::object{{"signature_html", std::move(stored.first)}, {"signature_text", std::move(stored.second)}};
}

// The host has read the form before this runs and refused one without a file part (422). A file
// part beyond the cap stops the reading there: it is kept to MAX_IMAGE_BYTES + 1 bytes.
Response upload_signature_image(RequestContext& ctx) {
  const http::UploadedForm& form = http::uploaded_form(ctx);
  const http::UploadedFile& file = *form.file("file");
  const std::optional<std::string> user_id = form.field("user_id");
  const bool has_user = user_id && !user_id->empty();
  // A form cut short at an oversized file may have lost the fields after it: it is refused below
  // in any case, by its type or its size, neither of which depends on the user.
  if (!has_user && !(form.cut_short && file.over_cap)) missing("body", "user_id");
  if (has_user) require_own_signature(ctx, *user_id);

  // The allowed types are compared exactly and in lower case, so "Image/PNG" passes only through
  // this step; the lowered form is also what gets stored and later served.
  const std::string mime_type = core::text::lower(file.content_type);
  if (!is_allowed_image_type(mime_type)) throw http::BadRequest(unsupported_image_type_detail());
  if (file.data.empty()) throw http::BadRequest(IMAGE_EMPTY);
  // The limit itself is accepted: 204800 bytes pass and 204801 are refused.
  if (file.over_cap || file.data.size() > MAX_IMAGE_BYTES) throw http::BadRequest(IMAGE_TOO_LARGE);

  const std::string alt_text(core::text::strip(form.field("alt_text").value_or("")));
  // user_id surely has a value here: without one, the request went on only for a file over the
  // cap, and such a file has been refused above.
  const models::SignatureImage image = create_image(*user_id, file.data, mime_type, alt_text);
  return Response::json(image_view(image), 201);
}

Response remove_signature_image(RequestContext& ctx) {
  const std::string& image_id = ctx.path_param("image_id");
  // A caller without a member scope skips the lookup; for a member the row is loaded first,
  // because its owner must be known before the deletion.
  if (access::member_scope_user_id(ctx)) {
    const auto image = get_image(image_id);
    if (!image) throw http::NotFound(IMAGE_NOT_FOUND);
    require_own_image(ctx, *image);
  }
  // This also covers a row that disappeared after the ownership check.
  if (!delete_image(image_id)) throw http::NotFound(IMAGE_NOT_FOUND);
  Response r;
  r.status = 204;
  return r;
}

Response image_bytes(RequestContext& ctx, const std::optional<models::SignatureImage>& image) {
  if (!image) throw http::NotFound(IMAGE_NOT_FOUND);
  // The owner is checked before the file is looked for, so the distinct "file not found" text is
  // not given for an image of another operator.
  require_own_image(ctx, *image);
  std::optional<std::string> bytes;
  // A stored path that does not resolve inside the uploads directory is treated like a file that
  // cannot be opened.
  if (const auto path = files::resolve_inside(paths::uploads_dir(), image->file_path.get())) bytes = read_file(*path);
  if (!bytes) throw http::NotFound(IMAGE_FILE_NOT_FOUND);
  return image_answer(std::move(*bytes), image->mime_type.get());
}

Response get_signature_image_raw(RequestContext& ctx) {
  return image_bytes(ctx, get_image(ctx.path_param("image_id")));
}

Response get_signature_image_by_cid_raw(RequestContext& ctx) {
  return image_bytes(ctx, get_image_by_cid(ctx.path_param("cid")));
}

}  // namespace

std::string unsupported_image_type_detail() {
  std::string out = "Tipo di immagine non supportato. Ammessi: ";
  // Nothing is sorted here: the order of the names is that of ALLOWED_IMAGE_TYPES.
  for (std::size_t i = 0; i < ALLOWED_IMAGE_TYPES.size(); ++i) {
    if (i > 0) out += ", ";
    out += ALLOWED_IMAGE_TYPES[i];
  }
  out += '.';
  return out;
}

// The id "ab-1" gives the url "/api/signature/images/ab-1/raw", the form in which signature HTML
// refers to the image. Owner, file path and Content-ID are left out of the view.
json::object image_view(const models::SignatureImage& image) {
  std::string url(IMAGE_URL_PREFIX);
  url += image.id;
  url += IMAGE_URL_SUFFIX;
  return json::object{{"id", image.id},
                      {"url", std::move(url)},
                      {"alt_text", image.alt_text},
                      {"mime_type", image.mime_type.get()}};
}

http::Router router() {
  http::Router r;
  r.get("", read_signature).name = "read_signature";
  r.get("/default-image", get_default_signature_image).name = "get_default_signature_image";
  r.put("", update_signature).name = "update_signature";
  http::Route& upload = r.post("/images", upload_signature_image);
  upload.name = "upload_signature_image";
  // The same constant caps the reading of the form and the size check in the handler; the two have
  // to change together.
  upload.upload = http::upload_rules(MAX_IMAGE_BYTES);
  r.del("/images/{image_id}", remove_signature_image).name = "remove_signature_image";
  r.get("/images/{image_id}/raw", get_signature_image_raw).name = "get_signature_image_raw";
  r.get("/images/by-cid/{cid}/raw", get_signature_image_by_cid_raw).name = "get_signature_image_by_cid_raw";
  return r;
}

}  // namespace vokmar::signatures
