#pragma once
// The participations of book contacts in campaigns: link one, unlink one, link a selection. The
// look-up and the insertion of a participation share one write unit of work (BEGIN IMMEDIATE), so
// concurrent links of one pair leave a single participation.

#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

namespace vokmar::prospects {

inline constexpr const char* ALREADY_LINKED_DETAIL = "Il contatto è già in questa campagna";
inline constexpr const char* NOT_LINKED_DETAIL = "Il contatto non è in questa campagna";

struct BulkLinkRequest {
  std::string campaign_id;
  std::vector<std::string> prospect_ids;
};
BOOST_DESCRIBE_STRUCT(BulkLinkRequest, (), (campaign_id, prospect_ids))

// 404 "Prospect non trovato", then 404 "Campagna non trovata", then 409 when already linked.
void link_prospect(const std::string& prospect_id, const std::string& campaign_id);
// 404 "Il contatto non è in questa campagna" when the pair has no participation.
void unlink_prospect(const std::string& prospect_id, const std::string& campaign_id);
// {added, skipped, total}; 404 "Campagna non trovata" when the campaign does not exist.
boost::json::object bulk_link(const BulkLinkRequest& request);

}  // namespace vokmar::prospects
