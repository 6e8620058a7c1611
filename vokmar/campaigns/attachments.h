#pragma once
// The files sent with every mail of a campaign, as the campaign routes manage them: listing,
// storing an upload under the limits, removing one and finding one for download.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "vokmar/attachments/errors.h"
#include "vokmar/attachments/store.h"
#include "vokmar/models/research.h"

namespace vokmar::campaigns {

using attachments::ATTACHMENT_BLOCKED_TEXT;
using attachments::ATTACHMENT_EMPTY_TEXT;
using attachments::ATTACHMENT_FILE_MISSING_TEXT;
using attachments::ATTACHMENT_NOT_FOUND_TEXT;
inline constexpr const char* MAX_ATTACHMENTS_PER_CAMPAIGN_LIMIT_TEXT = "Massimo 10 allegati per campagna.";
static_assert(attachments::MAX_ATTACHMENTS_PER_CAMPAIGN == 10, "the limit text names the limit");

// {id, campaign_id, file_name, mime_type, size_bytes, url, created_at}; the stored path is never shown.
boost::json::object attachment_json(const models::CampaignAttachment& row);

// The campaign's attachments, oldest first (an unknown campaign has none).
boost::json::array list_campaign_attachments(const std::string& campaign_id);

// The checks that need no file content, in order: the campaign exists (CampaignNotFoundError),
// it holds fewer than MAX_ATTACHMENTS_PER_CAMPAIGN attachments, the name is not a blocked type
// (AttachmentRefusedError). An absent or empty name counts as "allegato".
void check_attachment_upload(const std::string& campaign_id, const std::optional<std::string>& filename);

// The whole upload: the checks above, then an empty file and one beyond MAX_ATTACHMENT_BYTES are
// refused, then the file is stored. The campaign and the count are checked again in the unit of
// work that inserts the row, so that uploads running side by side never exceed the limit.
models::CampaignAttachment upload_campaign_attachment(const std::string& campaign_id,
                                                      const std::optional<std::string>& filename,
                                                      std::string_view content,
                                                      const std::optional<std::string>& content_type);

// AttachmentNotFoundError when no attachment has the id or it belongs to another campaign.
models::CampaignAttachment find_campaign_attachment(const std::string& campaign_id, const std::string& attachment_id);

// Deletes the attachment with its file. AttachmentNotFoundError as find_campaign_attachment.
void remove_campaign_attachment(const std::string& campaign_id, const std::string& attachment_id);

}  // namespace vokmar::campaigns
