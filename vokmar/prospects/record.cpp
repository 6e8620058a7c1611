#include "vokmar/prospects/record.h"

#include "vokmar/core/ingestion/email_validation.h"
#include "vokmar/core/language/table.h"
#include "vokmar/core/llm/prompt_capture.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/table.h"
#include "vokmar/prospects/routes.h"

namespace vokmar::prospects {

namespace json = boost::json;

json::object get_prospect(const std::string& prospect_id) {
  auto found = db::read_scope([&](db::Session& s) { return s.get<models::Prospect>(prospect_id); });
  if (!found) throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
  return models::to_json(*found);
}

json::object update_prospect(const std::string& prospect_id, const ProspectPatch& patch) {
  auto stored = db::session_scope([&](db::Session& s) {
    auto p = s.get<models::Prospect>(prospect_id);
    if (!p) throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);

    std::optional<std::string> email;
    if (patch.email) {
      email = core::ingestion::validate_email_address(*patch.email);
      if (!email) throw http::BadRequest(INVALID_EMAIL_DETAIL + core::text::py_repr(*patch.email));
    }
    if (patch.email_language_override && !patch.email_language_override->empty() &&
        !core::language::is_supported(core::language::primary_code(*patch.email_language_override)))
      throw http::Forbidden(UNSUPPORTED_LANGUAGE_DETAIL + core::text::py_repr(*patch.email_language_override));

    if (patch.full_name) p->full_name = *patch.full_name;
    if (email) p->email = *email;
    if (patch.company_name) p->company_name = *patch.company_name;
    if (patch.role_from_excel) p->role_from_excel = *patch.role_from_excel;
    if (patch.category) p->category = *patch.category;
    if (patch.email_language_override) p->email_language_override = *patch.email_language_override;
    p->updated_at = models::now();
    s.update(*p);
    auto reloaded = s.get<models::Prospect>(prospect_id);
    if (!reloaded) throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
    return std::move(*reloaded);
  });
  return models::to_json(stored);
}

json::object last_prompt(const std::string& prospect_id) {
  const auto captured = core::llm::prompt_capture().get(prospect_id);
  if (!captured) throw http::NotFound(NO_CAPTURED_PROMPT_DETAIL);
  return json::object{{"prospect_id", captured->prospect_id},
                      {"system_prompt", captured->system_prompt},
                      {"user_prompt", captured->user_prompt},
                      {"privacy_tokenized", captured->privacy_tokenized},
                      {"model", captured->model},
                      {"captured_at", core::isoformat(core::utc_datetime(captured->captured_at))}};
}

}  // namespace vokmar::prospects
