#include "vokmar/prospects/research_record.h"

#include <boost/json.hpp>

#include "vokmar/core/text/json_text.h"
#include "vokmar/core/time.h"
#include "vokmar/http/http_error.h"
#include "vokmar/models/table.h"
#include "vokmar/prospects/routes.h"

namespace vokmar::prospects {

namespace json = boost::json;

namespace {

// A stored list column that is not JSON: shown as an empty list rather than failing the view.
json::value decoded_or_empty(const models::Research& research, json::value (models::Research::*reader)() const) {
  try {
    return (research.*reader)();
  } catch (const models::JsonDecodeError&) {
    return json::array();
  }
}

json::array array_or_empty(json::value v) { return v.is_array() ? std::move(v.as_array()) : json::array(); }

json::value optional_text(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }
json::value optional_int(const std::optional<std::int64_t>& v) { return v ? json::value(*v) : json::value(nullptr); }

}  // namespace

std::optional<models::Research> current_research(db::Session& s, const std::string& prospect_id) {
  return s.first<models::Research>("WHERE prospect_id = ? ORDER BY generated_at DESC, rowid DESC LIMIT 1", prospect_id);
}

json::object serialize_research(const models::Research& r) {
  json::array candidates;
  for (auto& c : r.candidates_list()) candidates.emplace_back(std::move(c));
  return json::object{{"id", r.id},
                      {"prospect_id", r.prospect_id.get()},
                      {"company_summary", r.company_summary.get()},
                      {"company_website", optional_text(r.company_website)},
                      {"inferred_role", optional_text(r.inferred_role)},
                      {"linkedin_url", optional_text(r.linkedin_url)},
                      {"relevant_signals", decoded_or_empty(r, &models::Research::signals_list)},
                      {"sources", decoded_or_empty(r, &models::Research::sources_list)},
                      {"reliability_score", optional_int(r.reliability_score)},
                      {"interest_score", optional_int(r.interest_score)},
                      {"reliability_flags", r.flags_list()},
                      {"candidates", std::move(candidates)},
                      {"selected_candidate", optional_int(r.selected_candidate)},
                      {"generated_at", core::isoformat(core::ensure_utc(r.generated_at))},
                      {"model", r.model}};
}

json::object get_prospect_research(const std::string& prospect_id) {
  auto found = db::read_scope([&](db::Session& s) {
    if (!s.get<models::Prospect>(prospect_id)) throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
    return current_research(s, prospect_id);
  });
  return json::object{{"research", found ? json::value(serialize_research(*found)) : json::value(nullptr)}};
}

json::object update_prospect_research(const std::string& prospect_id, const ResearchPatch& patch) {
  auto edited = db::session_scope([&](db::Session& s) {
    auto r = current_research(s, prospect_id);
    if (!r) throw http::NotFound(NO_RESEARCH_DETAIL);
    if (patch.company_summary) r->company_summary = *patch.company_summary;
    if (patch.company_website) r->company_website = *patch.company_website;
    if (patch.inferred_role) r->inferred_role = *patch.inferred_role;
    if (patch.linkedin_url) r->linkedin_url = *patch.linkedin_url;
    if (patch.relevant_signals) {
      json::array signals;
      for (const auto& s : *patch.relevant_signals) signals.emplace_back(s);
      r->relevant_signals = core::text::json::dumps_spaced_utf8(signals);
    }
    s.update(*r);
    return s.get<models::Research>(r->id).value();
  });
  return json::object{{"research", serialize_research(edited)}};
}

core::research::ChatContact chat_contact(const models::Prospect& p) {
  return {p.full_name.get(), p.company_name, p.category.get(), p.email.get()};
}

core::research::ChatResearch chat_research(const models::Research& r) {
  core::research::ChatResearch out;
  out.inferred_role = r.inferred_role;
  out.company_website = r.company_website;
  out.linkedin_url = r.linkedin_url;
  out.reliability_score = r.reliability_score;
  out.company_summary = r.company_summary.get();
  out.selected_candidate = r.selected_candidate;
  out.flags = array_or_empty(r.flags_list());
  out.signals = array_or_empty(decoded_or_empty(r, &models::Research::signals_list));
  out.facts = r.facts_list();
  out.sources = array_or_empty(decoded_or_empty(r, &models::Research::sources_list));
  out.candidate_count = r.candidates_list().size();
  return out;
}

}  // namespace vokmar::prospects
