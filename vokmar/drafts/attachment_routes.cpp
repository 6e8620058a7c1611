/*
 * Builds the router that lists, uploads, deletes and downloads a draft's attachments. The handlers
 * take the ids from the path, leave the work to the attachments functions, and shape the result as
 * JSON, an empty 204 or the raw file. Refusals thrown by that work pass through answer(), which
 * gives them their HTTP status.
 */
#include "vokmar/drafts/attachment_routes.h"

#include <cstdint>

#include <boost/json/array.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/attachments/draft_uploads.h"
#include "vokmar/attachments/raw_download.h"
#include "vokmar/attachments/store.h"
#include "vokmar/drafts/attachment_view.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/upload.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::drafts {

using http::RequestContext;
using http::Response;
using http::Route;

namespace {

// Runs a handler and answers the attachment refusals with their statuses.
template <typename F>
Response answer(F&& handler) {
  try {
    // Must be called inside the try block; exceptions other than these three pass on unchanged.
    return handler();
  } catch (const attachments::DraftMissingError& e) {
    throw http::HttpError(404, e.what());
  } catch (const attachments::AttachmentRefusedError& e) {
    throw http::HttpError(400, e.what());
  } catch (const attachments::AttachmentNotFoundError& e) {
    throw http::HttpError(404, e.what());
  }
}

}  // namespace

http::Router attachments_router() {
  http::Router r;
  r.guard(access::require_draft_access_dep);

  r.get("/{draft_id}/attachments", [](RequestContext& ctx) {
     boost::json::array out;
     // Rows keep the order they come in; a draft with none answers [].
     for (const auto& row : attachments::list_for_draft(ctx.path_param("draft_id")))
       out.push_back(serialize_attachment(row));
     return Response::json(out);
   }).name = "list_attachments";

  // The file is kept to the size limit plus one byte, so a larger one is refused without being
  // read whole; the checks, the file write and the insert run on the worker pool.
  Route& upload = r.post("/{draft_id}/attachments", [](RequestContext& ctx) -> boost::asio::awaitable<Response> {
    const http::UploadedFile& file = *http::uploaded_form(ctx).file("file");
    // The job borrows ctx and file by reference, which holds because this coroutine stays
    // suspended until the job has ended.
    co_return co_await runtime::run_blocking([&ctx, &file] {
      // Wrapped inside the job, so a refusal is already an HttpError when it leaves the worker.
      return answer([&] {
        const auto row =
            attachments::upload_draft_attachment(ctx.path_param("draft_id"), file.filename, file.data, file.content_type);
        return Response::json(serialize_attachment(row), 201);
      });
    });
  });
  upload.name = "upload_attachment";
  upload.upload = http::upload_rules(static_cast<std::uint64_t>(attachments::MAX_ATTACHMENT_BYTES));

  r.del("/{draft_id}/attachments/{attachment_id}", [](RequestContext& ctx) {
     return answer([&] {
       attachments::remove_draft_attachment(ctx.path_param("draft_id"), ctx.path_param("attachment_id"));
       Response none;
       none.status = 204;
       return none;
     });
   }).name = "delete_attachment";

  r.get("/{draft_id}/attachments/{attachment_id}/raw", [](RequestContext& ctx) {
     return answer([&] {
       // The guard looks at the draft, so the draft id goes along with the attachment id to tie
       // the two together.
       const auto row = attachments::find_draft_attachment(ctx.path_param("draft_id"), ctx.path_param("attachment_id"));
       // The row must have its path, name and type set.
       return attachments::raw_download(*row.file_path, *row.file_name, *row.mime_type);
     });
   }).name = "get_attachment_raw";
  return r;
}

}  // namespace vokmar::drafts
