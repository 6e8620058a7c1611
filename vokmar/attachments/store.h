#pragma once
// The files operators attach to outgoing mail. Each file lives under the uploads directory as
// "attachments/<row id><lower-cased suffix>", and one row per file keeps its metadata and that
// relative path. The store applies no limit itself: it defines them, and the upload routes check
// them before storing. Every operation that touches the database uses a unit of work of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/attachments/names.h"
#include "vokmar/core/mail/records.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/research.h"

namespace vokmar::attachments {

inline constexpr std::int64_t MAX_ATTACHMENT_BYTES = 10485760;  // 10 MiB, accepted exactly
inline constexpr std::int64_t MAX_ATTACHMENTS_PER_DRAFT = 10;
inline constexpr std::int64_t MAX_ATTACHMENTS_PER_CAMPAIGN = 10;

// A stored file as the mail builder attaches it.
using SenderAttachment = core::mail::Attachment;

// Runs in the unit of work that inserts a new row, before the insert: a check that must hold
// together with the insert (such as a count limit) throws to refuse it, and then neither the row
// nor the file stays.
using InsertCheck = std::function<void(db::Session&)>;

// Draft family: the files of one draft, which travel only with that draft's message.
std::int64_t count_for_draft(const std::string& draft_id);
// Oldest first; rows with equal instants keep the order the store returned them in.
std::vector<models::DraftAttachment> list_for_draft(const std::string& draft_id);
// The row with that id, whatever draft it belongs to: callers compare its draft themselves.
std::optional<models::DraftAttachment> get_attachment(const std::string& attachment_id);
// As store_campaign_attachment; logs "attachments.stored".
models::DraftAttachment store_attachment(const std::string& draft_id, std::string_view content,
                                         std::string_view filename, const std::optional<std::string>& mime_type,
                                         const InsertCheck& check = {});
// Logs "attachments.deleted"; false when no draft attachment has the id.
bool delete_attachment(const std::string& attachment_id);
// The draft's files in list order; a missing file is left out with "attachments.file_missing".
std::vector<SenderAttachment> load_as_sender_attachments(const std::string& draft_id);

// Campaign family: the files of a campaign, which travel with every message of that campaign.
std::int64_t count_for_campaign(const std::string& campaign_id);
// Oldest first; rows with equal instants keep the order the store returned them in.
std::vector<models::CampaignAttachment> list_for_campaign(const std::string& campaign_id);
std::optional<models::CampaignAttachment> get_campaign_attachment(const std::string& attachment_id);

// Writes `content` under the safe name's id-based path and inserts its row; the media type is
// `mime_type` when not empty, else guessed from the name. Logs "attachments.campaign_stored".
models::CampaignAttachment store_campaign_attachment(const std::string& campaign_id, std::string_view content,
                                                     std::string_view filename,
                                                     const std::optional<std::string>& mime_type,
                                                     const InsertCheck& check = {});

// Deletes the row, then its file (a file already gone is no error); false when no row has the id.
// Logs "attachments.campaign_deleted".
bool delete_campaign_attachment(const std::string& attachment_id);

// The campaign's files in list order; a row whose file is missing is left out with the warning
// "attachments.campaign_file_missing".
std::vector<SenderAttachment> load_campaign_as_sender_attachments(const std::string& campaign_id);

// The stored file of a row: the uploads directory joined with its relative path.
std::filesystem::path stored_file(const std::string& file_path);

}  // namespace vokmar::attachments
