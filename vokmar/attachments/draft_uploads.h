#pragma once
// The files of one draft as the draft routes manage them: storing an upload under the limits,
// finding one of the draft's attachments, removing one.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/attachments/errors.h"
#include "vokmar/models/research.h"

namespace vokmar::attachments {

inline constexpr const char* DRAFT_MISSING_TEXT = "Draft non trovato";

// No draft has the id.
VOKMAR_DECLARE_ERROR(DraftMissingError, core::LookupError);

// "Massimo 10 allegati per bozza." for the current limit.
std::string draft_limit_text();

// The whole upload, checks in order: the draft exists (DraftMissingError), it holds fewer than
// MAX_ATTACHMENTS_PER_DRAFT attachments, the name (DEFAULT_FILE_NAME when empty) is not a blocked
// type, the content is neither empty nor beyond MAX_ATTACHMENT_BYTES (AttachmentRefusedError).
// Then the file is stored with the declared media type when well-formed, else one guessed from
// the name. The draft and the count are checked again in the unit of work that inserts the row,
// so that uploads running side by side never take a draft beyond the limit.
models::DraftAttachment upload_draft_attachment(const std::string& draft_id, std::string_view client_name,
                                                std::string_view content, std::string_view declared_type);

// AttachmentNotFoundError when no attachment has the id or it belongs to another draft.
models::DraftAttachment find_draft_attachment(const std::string& draft_id, const std::string& attachment_id);

// Deletes the attachment with its file. AttachmentNotFoundError as find_draft_attachment.
void remove_draft_attachment(const std::string& draft_id, const std::string& attachment_id);

}  // namespace vokmar::attachments
