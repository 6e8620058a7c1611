/*
 * Puts the campaign's rules in front of the general attachment store. An upload passes the
 * campaign, count and name checks, then the content check, and is then stored with the campaign
 * and count checked once more. Download and removal share one lookup that ties an attachment to
 * the campaign in the request. Refusals are thrown as exceptions.
 */
#include "vokmar/campaigns/attachments.h"

#include <boost/json.hpp>

#include "vokmar/attachments/upload_checks.h"
#include "vokmar/campaigns/engagement.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/core/time.h"

namespace vokmar::campaigns {

namespace at = vokmar::attachments;

namespace {

// Takes the session from its caller so that the same check can run in a plain read and inside the
// unit of work that inserts.
void check_room(db::Session& s, const std::string& campaign_id) {
  require_campaign(s, campaign_id);
  // The count excludes the file being uploaded, hence >=: with 9 stored the tenth passes, with 10
  // the next is refused.
  if (s.count<models::CampaignAttachment>("WHERE campaign_id = ?", campaign_id) >= at::MAX_ATTACHMENTS_PER_CAMPAIGN)
    throw AttachmentRefusedError(MAX_ATTACHMENTS_PER_CAMPAIGN_LIMIT_TEXT);
}

// Both the check and the store take the name from here, so the name tested is the name stored.
std::string upload_name(const std::optional<std::string>& filename) { return at::upload_name(filename.value_or("")); }

}  // namespace

boost::json::object attachment_json(const models::CampaignAttachment& row) {
  boost::json::object o;
  o["id"] = row.id;
  o["campaign_id"] = *row.campaign_id;
  o["file_name"] = *row.file_name;
  o["mime_type"] = *row.mime_type;
  o["size_bytes"] = row.size_bytes;
  o["url"] = "/api/campaigns/" + *row.campaign_id + "/attachments/" + row.id + "/raw";
  o["created_at"] = core::isoformat(row.created_at);
  return o;
}

boost::json::array list_campaign_attachments(const std::string& campaign_id) {
  boost::json::array out;
  for (const auto& row : at::list_for_campaign(campaign_id)) out.push_back(attachment_json(row));
  return out;
}

void check_attachment_upload(const std::string& campaign_id, const std::optional<std::string>& filename) {
  db::read_scope([&](db::Session& s) { check_room(s, campaign_id); });
  at::check_name_allowed(upload_name(filename));
}

models::CampaignAttachment upload_campaign_attachment(const std::string& campaign_id,
                                                      const std::optional<std::string>& filename,
                                                      std::string_view content,
                                                      const std::optional<std::string>& content_type) {
  // Runs before the content is looked at, so a full campaign is reported even when the file is
  // also empty.
  check_attachment_upload(campaign_id, filename);
  at::check_content(content);
  const auto declared = content_type ? at::declared_media_type(*content_type) : std::nullopt;
  // Two uploads may both count 9 in the first check; the callback counts again, so the later one
  // finds 10 and is refused.
  return at::store_campaign_attachment(campaign_id, content, upload_name(filename), declared,
                                       [&](db::Session& s) { check_room(s, campaign_id); });
}

models::CampaignAttachment find_campaign_attachment(const std::string& campaign_id, const std::string& attachment_id) {
  auto row = at::get_campaign_attachment(attachment_id);
  if (!row || *row->campaign_id != campaign_id) throw AttachmentNotFoundError(ATTACHMENT_NOT_FOUND_TEXT);
  return *row;
}

void remove_campaign_attachment(const std::string& campaign_id, const std::string& attachment_id) {
  // Called for its exception alone: the delete below takes just the attachment id and would not
  // notice a different campaign.
  find_campaign_attachment(campaign_id, attachment_id);
  // A false result means the row went away after the lookup, for instance through a second removal
  // at the same time; it is reported like an unknown id.
  if (!at::delete_campaign_attachment(attachment_id)) throw AttachmentNotFoundError(ATTACHMENT_NOT_FOUND_TEXT);
}

}  // namespace vokmar::campaigns
