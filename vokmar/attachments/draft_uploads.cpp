/*
 * Applies the per-draft rules on top of the attachment store. An upload is checked once up front,
 * which refuses early and fixes the order of the errors, and again inside the store's unit of
 * work, where the count decides. Finding and removing share one ownership check, so an attachment
 * of another draft looks the same as one that does not exist.
 */
#include "vokmar/attachments/draft_uploads.h"

#include "vokmar/attachments/store.h"
#include "vokmar/attachments/upload_checks.h"
#include "vokmar/db/engine.h"

namespace vokmar::attachments {

namespace {

void require_draft(db::Session& s, const std::string& draft_id) {
  if (!s.get<models::Draft>(draft_id)) throw DraftMissingError(DRAFT_MISSING_TEXT);
}

// Counts through the session it is given, so the result belongs to the same unit of work as the
// insert.
void check_room(db::Session& s, const std::string& draft_id) {
  if (s.count<models::DraftAttachment>("WHERE draft_id = ?", draft_id) >= MAX_ATTACHMENTS_PER_DRAFT)
    throw AttachmentRefusedError(draft_limit_text());
}

}  // namespace

std::string draft_limit_text() {
  return "Massimo " + std::to_string(MAX_ATTACHMENTS_PER_DRAFT) + " allegati per bozza.";
}

models::DraftAttachment upload_draft_attachment(const std::string& draft_id, std::string_view client_name,
                                                std::string_view content, std::string_view declared_type) {
  // Comes first so that an unknown draft is reported as missing whatever else is wrong with the
  // upload.
  db::read_scope([&](db::Session& s) { require_draft(s, draft_id); });
  if (count_for_draft(draft_id) >= MAX_ATTACHMENTS_PER_DRAFT) throw AttachmentRefusedError(draft_limit_text());
  const std::string name = upload_name(client_name);
  check_name_allowed(name);
  check_content(content);
  // The callback refuses by throwing. Between the first count and this point another upload may
  // have taken the last place or the draft may have gone.
  return store_attachment(draft_id, content, name, declared_media_type(declared_type), [&](db::Session& s) {
    require_draft(s, draft_id);
    check_room(s, draft_id);
  });
}

models::DraftAttachment find_draft_attachment(const std::string& draft_id, const std::string& attachment_id) {
  auto row = get_attachment(attachment_id);
  if (!row || *row->draft_id != draft_id) throw AttachmentNotFoundError(ATTACHMENT_NOT_FOUND_TEXT);
  return *row;
}

void remove_draft_attachment(const std::string& draft_id, const std::string& attachment_id) {
  // Called for its exception alone; without it, an id from another draft would be deleted.
  find_draft_attachment(draft_id, attachment_id);
  // False here means that the row disappeared after the lookup, for instance through a second
  // removal at the same time.
  if (!delete_attachment(attachment_id)) throw AttachmentNotFoundError(ATTACHMENT_NOT_FOUND_TEXT);
}

}  // namespace vokmar::attachments
