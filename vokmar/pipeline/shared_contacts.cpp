/*
 * Decides whether a run must reuse a contact's stored research, reading the starter's edit right
 * and, if that is refused, the current research in one read scope.
 */
#include "vokmar/pipeline/shared_contacts.h"

#include "vokmar/access/rules.h"
#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/prospects/research_record.h"

namespace vokmar::pipeline {

std::optional<models::Research> research_kept_from_starter(const std::string& prospect_id,
                                                           const std::optional<std::string>& scope) {
  if (!scope) return std::nullopt;
  struct Found {
    bool editable = true;
    std::optional<models::Research> current;
  };
  const Found found = db::read_scope([&](db::Session& s) {
    Found f;
    f.editable = access::may_edit_prospect(s, prospect_id, scope);
    if (!f.editable) f.current = prospects::current_research(s, prospect_id);
    return f;
  });
  // An empty result has three causes: no scope, an editable contact, or a locked contact without
  // research. Of these only the last is logged.
  if (found.editable) return std::nullopt;
  core::log::info("pipeline.research.shared_contact",
                  {{"prospect_id", prospect_id},
                   {"research_id", found.current ? core::log::Value(found.current->id) : core::log::Value()}});
  return found.current;
}

}  // namespace vokmar::pipeline
