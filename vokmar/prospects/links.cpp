#include "vokmar/prospects/links.h"

#include <cstdint>

#include "vokmar/campaigns/participation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/prospects/ingest_from_path.h"
#include "vokmar/prospects/routes.h"

namespace vokmar::prospects {

namespace log = core::log;

namespace {

bool prospect_exists(db::Session& s, const std::string& id) {
  return s.scalar<std::int64_t>("SELECT 1 FROM prospect WHERE id = ?", id).has_value();
}
bool campaign_exists(db::Session& s, const std::string& id) {
  return s.scalar<std::int64_t>("SELECT 1 FROM campaign WHERE id = ?", id).has_value();
}

}  // namespace

void link_prospect(const std::string& prospect_id, const std::string& campaign_id) {
  db::session_scope([&](db::Session& s) {
    if (!prospect_exists(s, prospect_id)) throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
    if (!campaign_exists(s, campaign_id)) throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
    if (campaigns::get_link(s, campaign_id, prospect_id)) throw http::Conflict(ALREADY_LINKED_DETAIL);
    campaigns::link(s, campaign_id, prospect_id, "new");
  });
  log::info("rubrica.link_to_campaign", {{"prospect_id", prospect_id}, {"campaign_id", campaign_id}});
}

void unlink_prospect(const std::string& prospect_id, const std::string& campaign_id) {
  db::session_scope([&](db::Session& s) {
    auto existing = campaigns::get_link(s, campaign_id, prospect_id);
    if (!existing) throw http::NotFound(NOT_LINKED_DETAIL);
    s.remove(*existing);
  });
  log::info("rubrica.unlink_from_campaign", {{"prospect_id", prospect_id}, {"campaign_id", campaign_id}});
}

boost::json::object bulk_link(const BulkLinkRequest& request) {
  std::int64_t added = 0, skipped = 0;
  db::session_scope([&](db::Session& s) {
    if (!campaign_exists(s, request.campaign_id)) throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
    for (const std::string& id : request.prospect_ids) {
      if (!prospect_exists(s, id) || campaigns::get_link(s, request.campaign_id, id)) {
        ++skipped;
        continue;
      }
      campaigns::link(s, request.campaign_id, id, "new");
      ++added;
    }
  });
  log::info("rubrica.bulk_link", {{"campaign_id", request.campaign_id}, {"added", added}, {"skipped", skipped}});
  return boost::json::object{
      {"added", added}, {"skipped", skipped}, {"total", static_cast<std::int64_t>(request.prospect_ids.size())}};
}

}  // namespace vokmar::prospects
