/*
 * Turns an attachment row into the JSON shown by the attachment routes and the draft detail.
 */
#include "vokmar/drafts/attachment_view.h"

#include "vokmar/core/time.h"

namespace vokmar::drafts {

boost::json::object serialize_attachment(const models::DraftAttachment& row) {
  boost::json::object o;
  o["id"] = row.id;
  o["draft_id"] = *row.draft_id;
  o["file_name"] = *row.file_name;
  o["mime_type"] = *row.mime_type;
  o["size_bytes"] = row.size_bytes;
  // Must match the path of the raw download route in attachments_router().
  o["url"] = "/api/drafts/" + *row.draft_id + "/attachments/" + row.id + "/raw";
  o["created_at"] = core::isoformat(row.created_at);
  return o;
}

}  // namespace vokmar::drafts
