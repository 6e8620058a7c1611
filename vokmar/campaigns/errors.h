#pragma once
// Refusals of the campaign records and their planned send time. The message is the Italian
// text shown to the operator.

#include "vokmar/attachments/errors.h"
#include "vokmar/core/errors.h"

namespace vokmar::campaigns {

inline constexpr const char* CAMPAIGN_NOT_FOUND_TEXT = "Campagna non trovata";
inline constexpr const char* SENDER_ACCOUNT_NOT_FOUND_TEXT = "SenderAccount non trovato";

// No campaign has the id.
VOKMAR_DECLARE_ERROR(CampaignNotFoundError, core::LookupError);
// A member named a sending mailbox that is not his own (or no mailbox at all).
VOKMAR_DECLARE_ERROR(SenderAccountNotFoundError, core::LookupError);
// A default e-mail language outside the supported codes.
VOKMAR_DECLARE_ERROR(UnsupportedLanguageError, core::ValueError);
// A planned send time that is not an accepted ISO 8601 date-time.
VOKMAR_DECLARE_ERROR(InvalidScheduleError, core::ValueError);
// The attachment refusals, shared with the draft attachments.
using attachments::AttachmentNotFoundError;
using attachments::AttachmentRefusedError;

}  // namespace vokmar::campaigns
