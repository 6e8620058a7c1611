#pragma once
// A contact's current research (its newest record) as the operator sees and corrects it: the one
// JSON view of a research record, the view route and the hand edit.

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/core/research/chat_context.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"

namespace vokmar::prospects {

inline constexpr const char* NO_RESEARCH_DETAIL = "Nessuna ricerca per questo prospect";

// The fields of the current research an operator may correct; absent or null keeps the value.
struct ResearchPatch {
  std::optional<std::string> company_summary;
  std::optional<std::string> company_website;
  std::optional<std::string> inferred_role;
  std::optional<std::string> linkedin_url;
  std::optional<std::vector<std::string>> relevant_signals;
};
BOOST_DESCRIBE_STRUCT(ResearchPatch, (),
                      (company_summary, company_website, inferred_role, linkedin_url, relevant_signals))

// The contact's record with the latest `generated_at`, or none.
std::optional<models::Research> current_research(db::Session& s, const std::string& prospect_id);

// The view of a record, 15 keys in a fixed order. Signals and sources show their stored JSON, or
// [] when the stored text is not JSON; flags [] when null or not JSON; candidates only the
// objects of a stored array.
boost::json::object serialize_research(const models::Research& research);

// {"research": view of the current research, or null}; 404 "Prospect non trovato".
boost::json::object get_prospect_research(const std::string& prospect_id);

// Applies the sent fields to the current research (404 "Nessuna ricerca per questo prospect"
// when there is none) and answers {"research": view}. Signals are stored as JSON text with ", "
// between items and UTF-8 as it is.
boost::json::object update_prospect_research(const std::string& prospect_id, const ResearchPatch& patch);

// The contact and research as the research chat's context block reads them.
core::research::ChatContact chat_contact(const models::Prospect& prospect);
core::research::ChatResearch chat_research(const models::Research& research);

}  // namespace vokmar::prospects
