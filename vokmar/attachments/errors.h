#pragma once
// Refusals of the attachment routes, shared by the draft and the campaign families. The message
// is the Italian text shown to the operator.

#include "vokmar/core/errors.h"

namespace vokmar::attachments {

inline constexpr const char* ATTACHMENT_NOT_FOUND_TEXT = "Allegato non trovato";
inline constexpr const char* ATTACHMENT_FILE_MISSING_TEXT = "File dell'allegato non trovato";
inline constexpr const char* ATTACHMENT_BLOCKED_TEXT = "Tipo di file non consentito per gli allegati (eseguibili/script).";
inline constexpr const char* ATTACHMENT_EMPTY_TEXT = "Il file è vuoto.";

// An upload refused before it is stored (count, type, empty, size).
VOKMAR_DECLARE_ERROR(AttachmentRefusedError, core::ValueError);
// No attachment of this owner has the id, or its file is gone.
VOKMAR_DECLARE_ERROR(AttachmentNotFoundError, core::LookupError);

}  // namespace vokmar::attachments
